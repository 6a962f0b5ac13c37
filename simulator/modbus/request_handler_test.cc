#include "simulator/modbus/request_handler.h"

#include "controller_protocol/mbap_framing.h"
#include "controller_protocol/register_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/exchange/unit_snapshot.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace pm = protocol;
using Words = std::vector<uint16_t>;
using protocol::AppendBe16;
using protocol::ReadBe16;

constexpr uint8_t kSlave = 7;

// What went back for a request, as a client sees it: the answer's frame, or
// nothing.
enum class Disposition { Answer, Exception, Silent };
struct Response {
  Disposition disposition = Disposition::Silent;
  std::vector<uint8_t> frame;  // a whole frame, header included, unless Silent
};

// What a request came back with: the registers read, or an exception code.
struct Outcome16 {
  bool answered = false;
  uint8_t exception = 0;  // 0: a normal answer
  Words words;            // a read's registers
};

// The handler of a plant, fed whole frames through the frame reader, as a
// connection feeds it.
class PlantClient {
 public:
  explicit PlantClient(std::vector<uint8_t> units, const ActiveFaults& link = {})
      : plant_(units, 0, nullptr), faults_(-1, nullptr), handler_(&plant_, &faults_) {
    faults_.Take(link);
  }

  Plant& plant() { return plant_; }

  Response Send(uint8_t function, const std::vector<uint8_t>& body, ConnectionId connection,
                uint8_t unit) {
    std::vector<uint8_t> frame;
    AppendBe16(&frame, ++transaction_);
    AppendBe16(&frame, 0);
    AppendBe16(&frame, static_cast<uint16_t>(body.size() + 2));
    frame.push_back(unit);
    frame.push_back(function);
    frame.insert(frame.end(), body.begin(), body.end());
    protocol::MbapFrameReader reader;
    reader.Append(frame.data(), frame.size());
    protocol::FramedRequest request;
    EXPECT_EQ(reader.Next(&request), protocol::ReadStatus::Frame) << "a malformed test frame";
    const ServiceResult result = handler_.Handle(request.unitId, request.request, connection);
    if (!result) return {};
    const bool exception = std::holds_alternative<protocol::ExceptionAnswer>(*result);
    return {exception ? Disposition::Exception : Disposition::Answer,
            protocol::EncodeMbapAnswer(request, *result)};
  }

  Outcome16 Decode(const Response& response, uint8_t function) {
    Outcome16 out;
    if (response.disposition == Disposition::Silent) return out;
    out.answered = true;
    const std::vector<uint8_t>& f = response.frame;
    EXPECT_GE(f.size(), 9u);
    EXPECT_EQ(ReadBe16(&f[0]), transaction_);
    EXPECT_EQ(ReadBe16(&f[4]), f.size() - 6);
    if (f[7] == (function | 0x80)) {
      EXPECT_EQ(response.disposition, Disposition::Exception);
      out.exception = f[8];
      return out;
    }
    EXPECT_EQ(response.disposition, Disposition::Answer);
    EXPECT_EQ(f[7], function);
    if (function == pm::kFnReadHoldingRegisters) {
      EXPECT_EQ(f[8], f.size() - 9);
      for (size_t i = 9; i + 1 < f.size(); i += 2) out.words.push_back(ReadBe16(&f[i]));
    }
    return out;
  }

  Outcome16 Read(uint16_t start, uint16_t count, uint8_t unit, ConnectionId connection = 1) {
    std::vector<uint8_t> body;
    AppendBe16(&body, start);
    AppendBe16(&body, count);
    return Decode(Send(3, body, connection, unit), 3);
  }

  Words ReadOk(uint16_t start, uint16_t count, uint8_t unit, ConnectionId connection = 1) {
    Outcome16 out = Read(start, count, unit, connection);
    EXPECT_TRUE(out.answered);
    EXPECT_EQ(out.exception, 0) << "read " << start << "+" << count;
    return out.words;
  }

  // 0 when the write was answered normally, else the exception code.
  uint8_t Write(uint16_t start, const Words& values, uint8_t unit, ConnectionId connection = 1) {
    std::vector<uint8_t> body;
    AppendBe16(&body, start);
    AppendBe16(&body, static_cast<uint16_t>(values.size()));
    body.push_back(static_cast<uint8_t>(2 * values.size()));
    for (uint16_t v : values) AppendBe16(&body, v);
    Outcome16 out = Decode(Send(16, body, connection, unit), 16);
    EXPECT_TRUE(out.answered);
    return out.exception;
  }

 private:
  Plant plant_;
  Faults faults_;
  RequestHandler handler_;
  uint16_t transaction_ = 0;
};

// Header and slots of a page as a client writes them into the buffer, load
// register set: the codec's encoding of a page load.
Words PageWords(const std::vector<TemperatureProgramCommand>& segments, uint16_t page,
                uint16_t cycles, uint16_t first, uint16_t endType) {
  return pm::EncodePageLoad(testpages::PageOf(segments, page, cycles, first, endType));
}

Words Command(uint16_t page, uint16_t mode, float setPoint, pm::CommandCode code) {
  Words w(5);
  w[0] = page;
  w[1] = mode;
  pm::PackF32(setPoint, &w[2]);
  w[4] = static_cast<uint16_t>(code);
  return w;
}

class Handler : public ::testing::Test {
 protected:
  Response Send(uint8_t function, const std::vector<uint8_t>& body, ConnectionId connection = 1,
                uint8_t unit = kSlave) {
    return client_.Send(function, body, connection, unit);
  }
  Outcome16 Decode(const Response& response, uint8_t function) {
    return client_.Decode(response, function);
  }
  Outcome16 Read(uint16_t start, uint16_t count, ConnectionId connection = 1) {
    return client_.Read(start, count, kSlave, connection);
  }
  Words ReadOk(uint16_t start, uint16_t count, ConnectionId connection = 1) {
    return client_.ReadOk(start, count, kSlave, connection);
  }
  uint16_t Reg(uint16_t address) {
    Words w = ReadOk(address, 1);
    return w.empty() ? 0xDEAD : w[0];
  }
  float F32(uint16_t address) {
    Words w = ReadOk(address, 2);
    return w.size() == 2 ? pm::UnpackF32(w.data()) : -1.0f;
  }
  uint32_t Remaining() { return pm::UnpackU32(ReadOk(pm::kRegRemainingSeconds, 2).data()); }
  uint8_t Write(uint16_t start, const Words& values, ConnectionId connection = 1) {
    return client_.Write(start, values, kSlave, connection);
  }
  uint8_t WriteSingle(uint16_t address, uint16_t value) {
    std::vector<uint8_t> body;
    AppendBe16(&body, address);
    AppendBe16(&body, value);
    Response response = Send(6, body);
    Outcome16 out = Decode(response, 6);
    if (out.exception == 0) {
      // Function 6 echoes the request.
      EXPECT_EQ(std::vector<uint8_t>(response.frame.begin() + 8, response.frame.end()), body);
    }
    return out.exception;
  }
  uint8_t Run(uint16_t page, uint16_t mode, float setPoint, pm::CommandCode code) {
    return Write(pm::kRegCmdProgram, Command(page, mode, setPoint, code));
  }
  ControllerModel& model() { return client_.plant().Find(kSlave)->Model(); }
  void Advance(double seconds) { client_.plant().AdvanceTo(client_.plant().Now() + seconds); }

  uint8_t LoadDemoPages() {
    uint8_t first = Write(pm::kRegPageBuffer, PageWords(testpages::MainPage(), 1, 1, 1, 2));
    if (first != 0) return first;
    return Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 2));
  }

  PlantClient client_{{kSlave}};
};

TEST_F(Handler, FixedRegistersReadAsTheMapSays) {
  const Words live = ReadOk(0, pm::kLiveBlockCount);
  ASSERT_EQ(live.size(), pm::kLiveBlockCount);
  EXPECT_EQ(live[pm::kRegIdentity], pm::kIdentityCode);
  EXPECT_EQ(live[pm::kRegMapVersion], pm::kMapVersion);
  EXPECT_EQ(live[pm::kRegControllerType], 1);
  EXPECT_EQ(live[pm::kRegPageCount], 10);
  EXPECT_EQ(live[pm::kRegSlotsPerPage], 16);
  EXPECT_EQ(pm::UnpackI16(live[pm::kRegRangeLow]), 0);
  EXPECT_EQ(pm::UnpackI16(live[pm::kRegRangeHigh]), 400);
  EXPECT_EQ(live[pm::kRegPositionValid], 0);
  EXPECT_FLOAT_EQ(pm::UnpackF32(&live[pm::kRegPv]), static_cast<float>(model().Pv()));
  EXPECT_FLOAT_EQ(pm::UnpackF32(&live[pm::kRegSv]), 25.0f);
  EXPECT_EQ(live[pm::kRegStatus], 0);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_EQ(Reg(pm::kRegFaultCode), 0);
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount), Words(7, 0));
  // Half of a two-register value is a register of the map too.
  EXPECT_EQ(ReadOk(pm::kRegPv + 1, 1).size(), 1u);
}

TEST_F(Handler, ExceptionsChangeNothing) {
  struct Case {
    std::string what;
    uint8_t function;
    std::vector<uint8_t> body;
    uint8_t exception;
  };
  const std::vector<Case> cases = {
      {"read coils", 1, {0, 0, 0, 1}, pm::kExIllegalFunction},
      {"read input registers", 4, {0, 0, 0, 1}, pm::kExIllegalFunction},
      {"function 0x83 from a client", 0x83, {0, 0, 0, 1}, pm::kExIllegalFunction},
      {"read count 0", 3, {0, 0, 0, 0}, pm::kExIllegalDataValue},
      {"read count 126", 3, {0, 0, 0, 126}, pm::kExIllegalDataValue},
      {"read past the live block", 3, {0, 0, 0, 32}, pm::kExIllegalDataAddress},
      {"read 31, outside the map", 3, {0, 31, 0, 1}, pm::kExIllegalDataAddress},
      {"read 207..272 gap", 3, {0, 206, 0, 2}, pm::kExIllegalDataAddress},
      {"read past program memory page 1", 3, {0x0C, 0x2D, 0, 2}, pm::kExIllegalDataAddress},
      {"read page 11", 3, {0x11, 0xB8, 0, 1}, pm::kExIllegalDataAddress},
      {"read near 65535", 3, {0xFF, 0xFF, 0, 2}, pm::kExIllegalDataAddress},
      {"write pv", 6, {0, 8, 0, 1}, pm::kExIllegalDataAddress},
      {"write command_count", 6, {0, 205, 0, 1}, pm::kExIllegalDataAddress},
      {"write fault code", 6, {0x08, 0x12, 0, 0}, pm::kExIllegalDataAddress},
      {"write program memory", 6, {0x0B, 0xB8, 0, 1}, pm::kExIllegalDataAddress},
      {"write 200..206 touches read-only 205", 16,
       {0, 200, 0, 6, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, pm::kExIllegalDataAddress},
      {"auto/manual 2", 6, {0x01, 0x11, 0, 2}, pm::kExIllegalDataValue},
      {"unknown command 5", 6, {0, 204, 0, 5}, pm::kExIllegalDataValue},
      {"start an empty page", 16, {0, 200, 0, 5, 10, 0, 1, 0, 1, 0, 0, 0, 0, 0, 2},
       pm::kExIllegalDataValue},
      {"start page 11", 16, {0, 200, 0, 5, 10, 0, 11, 0, 1, 0, 0, 0, 0, 0, 2},
       pm::kExIllegalDataValue},
      {"set-point 500", 16, {0, 200, 0, 5, 10, 0, 0, 0, 1, 0x43, 0xFA, 0, 0, 0, 1},
       pm::kExIllegalDataValue},
      {"set-point with mode 2", 16, {0, 200, 0, 5, 10, 0, 0, 0, 2, 0x42, 0x48, 0, 0, 0, 1},
       pm::kExIllegalDataValue},
      {"write count 0", 16, {0, 200, 0, 0, 0}, pm::kExIllegalDataValue},
      {"write count 124", 16, [] {
         std::vector<uint8_t> b = {0x03, 0xE8, 0, 124, 246};
         b.resize(5 + 246);
         return b;
       }(), pm::kExIllegalDataValue},
      {"byte count not twice the count", 16, {0, 200, 0, 2, 2, 0, 1}, pm::kExIllegalDataValue},
      {"buffer load 2", 6, {0x03, 0xED, 0, 2}, pm::kExIllegalDataValue},
  };
  const Words before = ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount);
  for (const Case& c : cases) {
    Outcome16 out = Decode(Send(c.function, c.body), c.function);
    EXPECT_TRUE(out.answered) << c.what;
    EXPECT_EQ(out.exception, c.exception) << c.what;
  }
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount), before);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 25.0f);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, pm::kPageWords), Words(pm::kPageWords, 0));
}

TEST_F(Handler, AnswersItsOwnUnitAnd255AndNoOther) {
  const std::vector<uint8_t> read = {0, 0, 0, 1};
  for (uint8_t unit : {kSlave, uint8_t{255}}) {
    Response r = Send(3, read, 1, unit);
    ASSERT_EQ(r.disposition, Disposition::Answer) << int(unit);
    EXPECT_EQ(r.frame[6], unit);
  }
  for (uint8_t unit : {uint8_t{0}, uint8_t{1}, uint8_t{8}, uint8_t{254}}) {
    EXPECT_EQ(Send(3, read, 1, unit).disposition, Disposition::Silent) << int(unit);
  }
  // Silence even for what would be an exception or a change.
  EXPECT_EQ(Send(1, read, 1, 1).disposition, Disposition::Silent);
  EXPECT_EQ(Send(6, {0x01, 0x11, 0, 0}, 1, 1).disposition, Disposition::Silent);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
}

TEST_F(Handler, CommandsRunWithTheArgumentsOfTheSameRequest) {
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 1, 80.0f, pm::CommandCode::SetPoint)), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommand), 1);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);

  // Arguments first, then the code alone with function 6.
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 0, 120.0f, pm::CommandCode::None)), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);
  EXPECT_EQ(WriteSingle(pm::kRegCommand, 1), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 0);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // A refused command takes its arguments back with it.
  Words refused = Command(3, 1, 999.0f, pm::CommandCode::SetPoint);
  EXPECT_EQ(Write(pm::kRegCmdProgram, refused), pm::kExIllegalDataValue);
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 5), Command(0, 0, 120.0f, pm::CommandCode::SetPoint));
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // 273 alone switches auto/manual and keeps the set-point.
  EXPECT_EQ(WriteSingle(pm::kRegAutoManual, 1), 0);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
}

TEST_F(Handler, PageLoadsShowInProgramMemoryAndRefusedOnesChangeNothing) {
  ASSERT_EQ(LoadDemoPages(), 0);
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b11);
  const Words main = PageWords(testpages::MainPage(), 1, 1, 1, 2);
  Words shown = ReadOk(pm::ProgramMemoryPage(1), static_cast<uint16_t>(main.size()));
  Words expected = main;
  expected[pm::kPageLoad] = 0;
  EXPECT_EQ(shown, expected);
  // The buffer keeps what was written, its load register reads 0.
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageNumber), 2);
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageLoad), 0);

  const Words page1Before = ReadOk(pm::ProgramMemoryPage(1), pm::kPageWords);
  const Words bufferBefore = ReadOk(pm::kRegPageBuffer, pm::kPageWords);
  struct Case {
    std::string what;
    void (*spoil)(Words&);
  };
  const std::vector<Case> cases = {
      {"page 0", [](Words& w) { w[pm::kPageNumber] = 0; }},
      {"page 11", [](Words& w) { w[pm::kPageNumber] = 11; }},
      {"cycles 0", [](Words& w) { w[pm::kPageCycles] = 0; }},
      {"cycles 10000", [](Words& w) { w[pm::kPageCycles] = 10000; }},
      {"end type 3", [](Words& w) { w[pm::kPageEndType] = 3; }},
      {"segment count 0", [](Words& w) { w[pm::kPageSegments] = 0; }},
      {"segment count 17", [](Words& w) { w[pm::kPageSegments] = 17; }},
      {"mode 6", [](Words& w) { w[pm::SlotAddress(0, 1) + pm::kSegMode] = 6; }},
      {"event 2", [](Words& w) { w[pm::SlotAddress(0, 0) + pm::kSegEventOrCycles] = 2; }},
      {"target 401",
       [](Words& w) { pm::PackF32(401.0f, &w[pm::SlotAddress(0, 0) + pm::kSegTarget]); }},
      {"NaN parameter", [](Words& w) {
         w[pm::SlotAddress(0, 0) + pm::kSegParameter] = 0x7FC0;
         w[pm::SlotAddress(0, 0) + pm::kSegParameter + 1] = 0;
       }},
  };
  for (const Case& c : cases) {
    Words page = main;
    pm::PackF32(300.0f, &page[pm::SlotAddress(0, 0) + pm::kSegTarget]);  // a visible change
    c.spoil(page);
    EXPECT_EQ(Write(pm::kRegPageBuffer, page), pm::kExIllegalDataValue) << c.what;
    EXPECT_EQ(ReadOk(pm::ProgramMemoryPage(1), pm::kPageWords), page1Before) << c.what;
    EXPECT_EQ(ReadOk(pm::kRegPageBuffer, pm::kPageWords), bufferBefore) << c.what;
  }

  // A Call segment's page and cycles sit at rate + 3 and + 4.
  const uint16_t call = pm::ProgramMemoryPage(1) + pm::SlotAddress(0, 5);
  EXPECT_EQ(Reg(call + pm::kSegMode), static_cast<uint16_t>(SegmentMode::Call));
  EXPECT_EQ(Reg(call + pm::kSegParameter + 3), 2);
  EXPECT_EQ(Reg(call + pm::kSegParameter + 4), 3);

  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 0, 0, pm::CommandCode::ClearAllPages)), 0);
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0);
}

TEST_F(Handler, EachConnectionHasItsOwnPageBuffer) {
  EXPECT_EQ(Write(pm::kRegPageBuffer, {3, 2, 1}), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 0, 0}));
  EXPECT_EQ(Write(pm::kRegPageBuffer + 1, {9}, 2), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 9, 0}));
  // A connection that closed takes its buffer with it.
  client_.plant().ForgetConnection(1);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{0, 0, 0}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 9, 0}));
}

TEST_F(Handler, ADemoProgramRunsToItsEndThroughRegistersAlone) {
  ASSERT_EQ(LoadDemoPages(), 0);
  EXPECT_EQ(Reg(pm::kRegPositionValid), 0);
  ASSERT_EQ(Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram)), 0);
  EXPECT_EQ(Reg(pm::kRegPositionValid), 1);
  EXPECT_EQ(Reg(pm::kRegProgramNumber), 1);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, pm::kStatusRunning);
  const uint32_t total = pm::UnpackU32(ReadOk(pm::kRegRemainingSeconds, 2).data());
  ASSERT_GT(total, 0u);

  bool sawSubPage = false;
  int maxCycle = 0;
  int seconds = 0;
  while ((Reg(pm::kRegStatus) & pm::kStatusRunning) && seconds < 20000) {
    Advance(10);
    seconds += 10;
    const Words position = ReadOk(pm::kRegSegmentIndex, 5);
    if (position[1] == 2) {
      sawSubPage = true;
      maxCycle = std::max<int>(maxCycle, position[4]);
    }
  }
  EXPECT_NEAR(seconds, total, 10);
  EXPECT_TRUE(sawSubPage);
  EXPECT_EQ(maxCycle, 3);
  const uint16_t status = Reg(pm::kRegStatus);
  EXPECT_EQ(status & pm::kStatusRunning, 0);
  EXPECT_EQ(status & pm::kStatusProgramEnded, pm::kStatusProgramEnded);
  EXPECT_EQ(Reg(pm::kRegProgramNumber), 1);
  EXPECT_EQ(pm::UnpackU32(ReadOk(pm::kRegRemainingSeconds, 2).data()), 0u);
}

TEST_F(Handler, StopProgramHaltsARunningProgram) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram)), 0);
  Advance(30);
  ASSERT_EQ(WriteSingle(pm::kRegCommand, static_cast<uint16_t>(pm::CommandCode::StopProgram)), 0);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, 0);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);
}

TEST(ForcedExceptions, AnswerForTheirRegisterOnly) {
  ActiveFaults faults;
  faults.codes = {{pm::kRegStatus, 4}};
  PlantClient client({kSlave}, faults);
  EXPECT_EQ(client.Read(pm::kRegStatus, 1, kSlave).exception, 4);
  EXPECT_EQ(client.Read(0, pm::kLiveBlockCount, kSlave).exception, 4);
  EXPECT_EQ(client.Read(pm::kRegProgramNumber, 1, kSlave).exception, 0);
  EXPECT_EQ(client.Read(pm::kRegCycle, 1, kSlave).exception, 0);
}

// A plant answers as a gateway: each served id reaches its own unit, every
// other id (255 included) gets 0x0B whatever the request asks.
TEST(PlantRouting, ServedIdsReachTheirUnitOthersGetTheGatewayException) {
  PlantClient client({1, 3, 5});
  ASSERT_EQ(client.Write(pm::kRegCmdProgram, Command(0, 1, 60.0f, pm::CommandCode::SetPoint), 3), 0);
  struct Case {
    uint8_t unit;
    uint8_t function;
    uint8_t exception;  // 0: answered
  };
  const std::vector<Case> cases = {
      {1, 3, 0},         {3, 3, 0},         {5, 3, 0},          {2, 3, 0x0B}, {255, 3, 0x0B},
      {0, 3, 0x0B},      {247, 3, 0x0B},    {4, 43, 0x0B},  // 0x0B before 01
      {3, 43, 1},
  };
  for (const Case& c : cases) {
    const Response r = client.Send(c.function, {0, pm::kRegSv, 0, 2}, 1, c.unit);
    const Outcome16 out = client.Decode(r, c.function);
    ASSERT_TRUE(out.answered) << int(c.unit);
    EXPECT_EQ(r.frame[6], c.unit);
    EXPECT_EQ(out.exception, c.exception) << "unit " << int(c.unit) << " function " << int(c.function);
    if (c.exception == 0 && c.function == 3) {
      EXPECT_FLOAT_EQ(pm::UnpackF32(out.words.data()), c.unit == 3 ? 60.0f : 25.0f) << int(c.unit);
    }
  }
}

// Unit 3 of eight is driven through everything a client can do to it: the
// other seven's registers, program memory and page buffers do not move.
TEST(PlantRouting, UnitsAreIndependent) {
  PlantClient client({1, 2, 3, 4, 5, 6, 7, 8});
  const auto snapshot = [&](uint8_t unit) {
    Words all = client.ReadOk(0, pm::kLiveBlockCount, unit);
    // The raw sensor's noise follows the plant's clock, whatever the unit does.
    all[pm::kRegSensor] = all[pm::kRegSensor + 1] = 0;
    const std::vector<std::pair<uint16_t, uint16_t>> blocks = {
        {pm::kRegCmdProgram, pm::kCommandBlockCount}, {pm::kRegAutoManual, 1},
        {pm::kRegFaultCode, 1}, {pm::kRegPageBuffer, pm::kPageWords},
        {pm::ProgramMemoryPage(1), pm::kPageWords}, {pm::ProgramMemoryPage(2), pm::kPageWords}};
    for (const auto& [start, count] : blocks) {
      Words part = client.ReadOk(start, count, unit);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  std::vector<Words> before;
  for (uint8_t unit = 1; unit <= 8; ++unit) before.push_back(snapshot(unit));

  ASSERT_EQ(client.Write(pm::kRegPageBuffer, PageWords(testpages::MainPage(), 1, 1, 1, 2), 3), 0);
  ASSERT_EQ(client.Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 2), 3), 0);
  ASSERT_EQ(client.Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram), 3), 0);
  ASSERT_EQ(client.Write(pm::kRegAutoManual, {0}, 3), 0);
  client.plant().AdvanceTo(120);
  EXPECT_NE(snapshot(3), before[2]);
  // An idle controller at ambient does not move with time either.
  for (uint8_t unit : {1, 2, 4, 5, 6, 7, 8}) {
    EXPECT_EQ(snapshot(unit), before[unit - 1]) << "unit " << int(unit);
  }
}

// Neighbours in list order exchange heat at coupling x their difference per
// second; units that are not neighbours do not, and no coupling means none.
TEST(PlantCoupling, HeatFlowsFromTheHotterNeighbourInProportionToTheDifference) {
  constexpr double kCoupling = 0.05;
  const auto run = [](double coupling, std::vector<double>* pv) {
    Plant plant({5, 2, 9}, coupling, nullptr);
    plant.Find(5)->Model().Process().Reset(125);  // 100 above the others
    plant.AdvanceTo(1);
    pv->clear();
    for (uint8_t id : {5, 2, 9}) pv->push_back(plant.Find(id)->Model().Pv());
  };
  std::vector<double> alone, coupled;
  run(0, &alone);
  run(kCoupling, &coupled);
  // In one second unit 2 gains about coupling x 100 ℃ from unit 5, which
  // loses as much; unit 9 is unit 2's neighbour and gains only a little,
  // second hand.
  EXPECT_NEAR(coupled[1] - alone[1], kCoupling * 100, kCoupling * 100 * 0.1);
  EXPECT_NEAR(alone[0] - coupled[0], kCoupling * 100, kCoupling * 100 * 0.1);
  EXPECT_GT(coupled[2] - alone[2], 0);
  EXPECT_LT(coupled[2] - alone[2], 0.1 * (coupled[1] - alone[1]));
  // Coupling moves heat, it does not make any.
  EXPECT_NEAR(coupled[0] + coupled[1] + coupled[2], alone[0] + alone[1] + alone[2], 1e-6);
}

// The points the register map settles, one row each (docs/register-map.md,
// "Settled behaviour").

TEST_F(Handler, APageIsItsSegmentCountSegmentsWhateverLaterSlotsHold) {
  using testpages::Segment;
  const auto dwell = Segment(SegmentMode::Dwell, 0, 5000);
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({dwell, dwell, dwell, Segment(SegmentMode::End, 0, 0)}, 1, 1, 1, 2)), 0);
  // Reloaded with two dwells and no End: slots 2 and 3 still hold the old ones.
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords({dwell, dwell}, 1, 1, 1, 2)), 0);
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(1) + pm::kPageSegments), 2);
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(1) + pm::SlotAddress(0, 2) + pm::kSegMode), 3);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  EXPECT_EQ(Remaining(), 10u);
  Advance(9.5);
  EXPECT_EQ(Reg(pm::kRegSegmentIndex), 1);
  Advance(1);
  EXPECT_EQ(Reg(pm::kRegStatus) & (pm::kStatusRunning | pm::kStatusProgramEnded),
            pm::kStatusProgramEnded);
}

// A page loaded with End first is not loaded (docs/register-map.md, "Loaded
// page"): register 206, StartProgram, the panel's pages and what the memory
// file keeps all say so, though program memory shows the load.
TEST_F(Handler, APageWhoseFirstSegmentIsEndIsNotLoadedAnywhere) {
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 1, 1, 1, 2)), 0);
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 3, 1, 1, 2)), 0);
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b101);
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords({testpages::Segment(SegmentMode::End, 0, 0)}, 3, 1, 1, 2)), 0);
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(3) + pm::kPageSegments), 1) << "the load itself was taken";

  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b001);
  EXPECT_EQ(Run(3, 1, 0, pm::CommandCode::StartProgram), pm::kExIllegalDataValue);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 0);
  const ControllerUnit& unit = *client_.plant().Find(kSlave);
  const panel::UnitPages shown = UnitPagesOf(unit);
  ASSERT_EQ(shown.pages.size(), 1u);
  EXPECT_EQ(shown.pages[0].page, 1);
  const std::vector<protocol::Page> kept = unit.StoredPages();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].page, 1);
  EXPECT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
}

TEST_F(Handler, PagesTheMapRefusesAreRefusedWithException3) {
  using testpages::Segment;
  struct Case {
    std::string what;
    Words page;
  };
  const auto dwell = Segment(SegmentMode::Dwell, 0, 1000);
  auto withCall = dwell;
  withCall.call_program = 2;
  const std::vector<Case> cases = {
      {"is_first_page 2", PageWords({dwell}, 1, 1, 2, 2)},
      {"call_program on a Dwell", PageWords({withCall}, 1, 1, 1, 2)},
  };
  for (const Case& c : cases) {
    Words page = c.page;
    if (c.what == "is_first_page 2") page[pm::kPageFirst] = 2;  // the encoder sends 1
    EXPECT_EQ(Write(pm::kRegPageBuffer, page), pm::kExIllegalDataValue) << c.what;
    EXPECT_EQ(Reg(pm::kRegLoadedPages), 0) << c.what;
  }
  EXPECT_EQ(Write(pm::kRegPageBuffer, PageWords({dwell}, 1, 1, 1, 2)), 0);
}

TEST_F(Handler, StatusBit1HoldsDuringADwellAndAfterAHoldEnd) {
  using testpages::Segment;
  const std::vector<TemperatureProgramCommand> page = {
      Segment(SegmentMode::RampTime, 30, 2000), Segment(SegmentMode::Dwell, 0, 2000)};
  struct Case {
    uint16_t endType;
    bool holdingAfterEnd;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(page, 1, 1, 1, c.endType)), 0);
    ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
    Advance(1);
    EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusHolding, 0) << "ramp, end type " << c.endType;
    Advance(2);
    EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusHolding, pm::kStatusHolding) << "dwell";
    Advance(2);
    const uint16_t status = Reg(pm::kRegStatus);
    EXPECT_EQ(status & pm::kStatusProgramEnded, pm::kStatusProgramEnded);
    EXPECT_EQ((status & pm::kStatusHolding) != 0, c.holdingAfterEnd) << "end type " << c.endType;
  }
}

TEST_F(Handler, ACallsCyclesWinOverTheCalledPagesOwnCycleCount) {
  using testpages::Segment;
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({Segment(SegmentMode::Call, 0, 0, 0, 2, 2)}, 1, 1, 1, 2)), 0);
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({Segment(SegmentMode::Dwell, 0, 10000)}, 2, 5, 0, 2)), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  EXPECT_EQ(Remaining(), 20u);
  Advance(15);
  EXPECT_EQ(ReadOk(pm::kRegCurrentPage, 4),
            (Words{2, 1, pm::kStatusRunning | pm::kStatusHolding, 2}))
      << "page 2, pass 2";
  Advance(6);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, 0);
  // Started on its own, page 2 runs its own five passes.
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  EXPECT_EQ(Remaining(), 50u);
}

TEST_F(Handler, CommandCodesAndTheirArguments) {
  // Code 0 stores the arguments and runs nothing: 204 reads 0, 205 stays.
  ASSERT_EQ(Run(0, 1, 80.0f, pm::CommandCode::SetPoint), 0);
  ASSERT_EQ(Reg(pm::kRegCommandCount), 1);
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(99, 7, 999.0f, pm::CommandCode::None)), 0);
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 6), (Words{99, 7, 0x4479, 0xC000, 0, 1}));
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  // Arguments are checked only when a command runs that takes them.
  EXPECT_EQ(WriteSingle(pm::kRegCommand, 3), 0) << "StopProgram takes no argument";
  EXPECT_EQ(WriteSingle(pm::kRegCommand, 2), pm::kExIllegalDataValue) << "page 99";
  EXPECT_EQ(WriteSingle(pm::kRegCommand, 1), pm::kExIllegalDataValue) << "mode 7, 999 ℃";
  EXPECT_EQ(Reg(pm::kRegCommand), 3);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);
  // An unknown code is refused with everything its request wrote.
  for (uint16_t code : {5, 6, 255, 0xFFFF}) {
    EXPECT_EQ(Write(pm::kRegCmdProgram, {1, 1, 0, 0, code}), pm::kExIllegalDataValue) << code;
  }
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 6), (Words{99, 7, 0x4479, 0xC000, 3, 2}));
}

TEST_F(Handler, WhichExceptionWinsWhenSeveralApply) {
  // A write of 204 = 9 (a bad value) into a range that also covers the
  // read-only 205: the address wins.
  EXPECT_EQ(Write(pm::kRegCommand, {9, 0}), pm::kExIllegalDataAddress);
  // A count out of range beats the address.
  EXPECT_EQ(Read(60000, 200).exception, pm::kExIllegalDataValue);
  // The function beats everything in the body.
  EXPECT_EQ(Decode(Send(4, {0xFF, 0xFF, 0, 0}), 4).exception, pm::kExIllegalFunction);
  ActiveFaults faults;
  faults.codes = {{pm::kRegStatus, 6}};
  PlantClient forced({kSlave}, faults);
  // A forced exception beats the address, but not the count.
  EXPECT_EQ(forced.Read(pm::kRegStatus, 100, kSlave).exception, 6);
  EXPECT_EQ(forced.Read(pm::kRegStatus, 0, kSlave).exception, pm::kExIllegalDataValue);
  EXPECT_EQ(forced.Write(pm::kRegStatus, {1}, kSlave), 6);
}

TEST_F(Handler, StartProgramWhileOneRunsStartsAfresh) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Run(0, 1, 40.0f, pm::CommandCode::SetPoint), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  const uint32_t whole = Remaining();
  Advance(100);
  ASSERT_EQ(Reg(pm::kRegSegmentIndex), 1);
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  EXPECT_EQ(ReadOk(pm::kRegSegmentIndex, 5), (Words{0, 2, 2, 1, 1}));
  EXPECT_LT(Remaining(), whole);
  // Page 2 runs to its end and returns (end type 1 of a reloaded page 2) to
  // the local set-point, not to the program's.
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 1)), 0);
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  Advance(Remaining() + 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 40.0f);
}

TEST_F(Handler, ClearAllPagesWhileAProgramRunsStopsIt) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  Advance(100);
  const float sv = F32(pm::kRegSv);
  ASSERT_EQ(Run(0, 0, 0, pm::CommandCode::ClearAllPages), 0);
  EXPECT_EQ(Reg(pm::kRegStatus) & (pm::kStatusRunning | pm::kStatusProgramEnded), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), sv);
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0);
  // Every page is as at power-on: no segments, every slot End.
  const Words page1 = ReadOk(pm::ProgramMemoryPage(1), pm::kPageWords);
  EXPECT_EQ(page1[pm::kPageSegments], 0);
  EXPECT_EQ(Words(page1.begin() + pm::kPageHeaderWords, page1.end()),
            Words(pm::kPageWords - pm::kPageHeaderWords, 0));
  EXPECT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), pm::kExIllegalDataValue);
}

TEST_F(Handler, ASensorBreakForcesTheOutputTo0EvenInManual) {
  ASSERT_EQ(Run(0, 1, 390.0f, pm::CommandCode::SetPoint), 0);
  model().Process().Reset(300);
  Advance(2);
  ASSERT_EQ(WriteSingle(pm::kRegAutoManual, 0), 0);
  const float held = F32(pm::kRegOp);
  ASSERT_GT(held, 50.0f);
  model().Process().Reset(401);  // past the top of the range
  Advance(0.5);
  EXPECT_EQ(F32(pm::kRegOp), 0.0f);
  EXPECT_EQ(F32(pm::kRegPhaseCurrentA), 0.0f);
  EXPECT_EQ(Reg(pm::kRegFaultCode), pm::kFaultSensorBreak);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusFault, pm::kStatusFault);
  // Back in range, manual's output is where it was.
  model().Process().Reset(300);
  Advance(0.5);
  EXPECT_FLOAT_EQ(F32(pm::kRegOp), held);
  EXPECT_EQ(Reg(pm::kRegFaultCode), 0);
}

// A store that records how many pages of unit 4 (the plant's second) each
// call was given, and fails when told to.
class RecordingStore : public ProgramMemoryStore {
 public:
  RecordingStore(std::vector<size_t>* pagesSeen, const bool* succeed)
      : pagesSeen_(pagesSeen), succeed_(succeed) {}
  bool Store(const std::vector<StoredUnit>& units) override {
    pagesSeen_->push_back(units[1].pages.size());
    return *succeed_;
  }

 private:
  std::vector<size_t>* pagesSeen_;
  const bool* succeed_;
};

// The plant's program-memory store runs after each accepted load and
// ClearAllPages, sees the unit's pages as the request leaves them, and turns
// its failure into 04 with the request taken back.
TEST(ProgramMemoryStore, RunsAfterEveryChangeAndItsFailureIsException4) {
  PlantClient client({2, 4});
  std::vector<size_t> pagesSeen;
  bool succeed = true;
  client.plant().SetProgramMemoryStore(std::make_unique<RecordingStore>(&pagesSeen, &succeed));
  const auto page = PageWords(testpages::SubPage(), 3, 1, 0, 2);
  EXPECT_EQ(client.Write(pm::kRegPageBuffer, page, 4), 0);
  EXPECT_EQ(client.Write(pm::kRegPageBuffer + 1, {2}, 4), 0) << "stored only, no load";
  EXPECT_EQ(client.Write(pm::kRegCmdProgram, Command(0, 1, 50, pm::CommandCode::SetPoint), 4), 0);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1}));
  succeed = false;
  EXPECT_EQ(client.Write(pm::kRegCmdProgram, Command(0, 0, 0, pm::CommandCode::ClearAllPages), 4),
            pm::kExServerDeviceFailure);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1, 0}));
  // What could not be stored is taken back whole: the clear, the command
  // count, and a load with the page it carried.
  EXPECT_EQ(client.ReadOk(pm::kRegLoadedPages, 1, 4), Words{0b100});
  const Words count = client.ReadOk(pm::kRegCommandCount, 1, 4);
  EXPECT_EQ(client.Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 5, 1, 0, 2), 4),
            pm::kExServerDeviceFailure);
  EXPECT_EQ(client.ReadOk(pm::kRegLoadedPages, 1, 4), Words{0b100});
  EXPECT_EQ(client.ReadOk(pm::kRegCommandCount, 1, 4), count);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1, 0, 2}));
}

// Program memory given at start goes through the rules of a load over
// Modbus and reads back as it was given.
TEST(RestorePage, TakesWhatALoadTakesAndGivesItBack) {
  ControllerUnit unit(1);
  const protocol::Page main = testpages::PageOf(testpages::MainPage(), 1, 2, 1, 0);
  const protocol::Page sub = testpages::PageOf(testpages::SubPage(), 2, 1, 0, 2);
  ASSERT_TRUE(unit.RestorePage(sub).ok);
  ASSERT_TRUE(unit.RestorePage(main).ok);
  protocol::Page bad = sub;
  bad.is_first_page = 2;
  EXPECT_FALSE(unit.RestorePage(bad).ok);
  bad = sub;
  bad.slots[1].parameter = -1;
  const Outcome refused = unit.RestorePage(bad);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "segment 1: dwell time must not be negative");
  const std::vector<protocol::Page> pages = unit.StoredPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].page, 1);
  EXPECT_EQ(pages[0].cycle_count, 2);
  EXPECT_EQ(pages[0].end_type, 0);
  EXPECT_EQ(pages[0].segment_count, 8);
  EXPECT_EQ(pages[1].segment_count, 4);
  EXPECT_EQ(pages[1].slots[1].parameter, 15000);
  std::vector<uint16_t> words;
  ASSERT_EQ(unit.Read(pm::kRegLoadedPages, 1, 1, &words), 0);
  EXPECT_EQ(words, Words{0b11});
}

}  // namespace
}  // namespace sim
