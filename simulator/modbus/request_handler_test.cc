// The request handler's own part: routing by unit id (a gateway, a bus),
// the refusals it decides (function, count, forced exceptions, which
// exception wins), and each answer as its function encodes it.  What a unit
// does with a read or a write is the plant's, tested in simulator/plant/.
#include "simulator/modbus/request_handler.h"

#include "controller_protocol/mbap_framing.h"
#include "controller_protocol/register_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "simulator/plant/unit_requests_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace pm = protocol;
using protocol::AppendBe16;
using protocol::ReadBe16;
using testrequests::Command;
using testrequests::PageWords;
using testrequests::Words;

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

// The body of a function 16 request: values written from start on.
std::vector<uint8_t> WriteMultipleBody(uint16_t start, const Words& values) {
  std::vector<uint8_t> body;
  AppendBe16(&body, start);
  AppendBe16(&body, static_cast<uint16_t>(values.size()));
  body.push_back(static_cast<uint8_t>(2 * values.size()));
  for (uint16_t v : values) AppendBe16(&body, v);
  return body;
}

// The handler of a plant, fed whole frames through the frame reader, as a
// connection feeds it, routing as told.
class PlantClient {
 public:
  explicit PlantClient(std::vector<uint8_t> units, const ActiveFaults& link = {},
                       Routing routing = Routing::Gateway)
      : plant_(units, 0, nullptr),
        faultGate_(-1, nullptr),
        handler_(&plant_, &faultGate_),
        routing_(routing) {
    faultGate_.Take(link);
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
    const ServiceResult result = handler_.Handle(request.unitId, request.request, connection, routing_);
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
    Outcome16 out = Decode(Send(16, WriteMultipleBody(start, values), connection, unit), 16);
    EXPECT_TRUE(out.answered);
    return out.exception;
  }

 private:
  Plant plant_;
  LinkFaultGate faultGate_;
  RequestHandler handler_;
  Routing routing_;
  uint16_t transaction_ = 0;
};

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
  uint16_t Reg(uint16_t address) { return testrequests::WordOf(ReadOk(address, 1)); }
  float F32(uint16_t address) { return testrequests::FloatOf(ReadOk(address, 2)); }
  uint8_t Write(uint16_t start, const Words& values, ConnectionId connection = 1) {
    return client_.Write(start, values, kSlave, connection);
  }

  PlantClient client_{{kSlave}};
};

// Each function's answer as the map encodes it, and the write behind it in
// effect: a read's byte count and registers (Decode checks them), function
// 6's echo of the request, function 16's address and count.
TEST_F(Handler, EachAnswerIsEncodedAsItsFunctionSaysAndItsWriteIsInEffect) {
  const std::vector<uint8_t> single = {0x01, 0x11, 0, 0};  // 273 = 0: manual
  const Response echoed = Send(6, single);
  ASSERT_EQ(echoed.disposition, Disposition::Answer);
  EXPECT_EQ(Decode(echoed, 6).exception, 0);
  EXPECT_EQ(std::vector<uint8_t>(echoed.frame.begin() + 8, echoed.frame.end()), single);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 0);

  const Response written =
      Send(16, WriteMultipleBody(pm::kRegCmdProgram, Command(0, 1, 80.0f, pm::CommandCode::SetPoint)));
  ASSERT_EQ(written.disposition, Disposition::Answer);
  EXPECT_EQ(Decode(written, 16).exception, 0);
  EXPECT_EQ(std::vector<uint8_t>(written.frame.begin() + 8, written.frame.end()),
            (std::vector<uint8_t>{0, 200, 0, 5}));
  EXPECT_EQ(ReadOk(pm::kRegSv, 2), (Words{0x42A0, 0})) << "80.0 as binary32, high word first";
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);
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
TEST(GatewayRouting, ServedIdsReachTheirUnitOthersGetTheGatewayException) {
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

// A plant of units 1, 3, 5 on an RTU bus: no gateway, silence for any id
// not served, unit 0 a broadcast write.
class Bus : public ::testing::Test {
 protected:
  Bus() : plant_({1, 3, 5}, 0, nullptr), faultGate_(-1, nullptr), handler_(&plant_, &faultGate_) {}

  ServiceResult Handle(uint8_t unit, const pm::Request& request) {
    return handler_.Handle(unit, request, 1, Routing::Bus);
  }
  uint16_t AutoManual(uint8_t unit) {
    std::vector<uint16_t> words;
    EXPECT_EQ(0, plant_.Find(unit)->Read(pm::kRegAutoManual, 1, 1, &words));
    return words.at(0);
  }

  Plant plant_;
  LinkFaultGate faultGate_;
  RequestHandler handler_;
};

TEST_F(Bus, OnlyAServedUnitAnswersOthersAnd255GetSilence) {
  const pm::Request read = pm::ReadHoldingRegisters{pm::kRegIdentity, 1};
  for (uint8_t unit : {1, 3, 5}) {
    const ServiceResult result = Handle(unit, read);
    ASSERT_TRUE(result) << int(unit);
    EXPECT_TRUE(std::holds_alternative<pm::RegistersRead>(*result)) << int(unit);
  }
  for (uint8_t unit : {2, 4, 247, 255}) EXPECT_FALSE(Handle(unit, read)) << int(unit);
  // An exception is the addressed unit's own answer.
  const ServiceResult refused = Handle(3, pm::WriteSingleRegister{pm::kRegIdentity, 1});
  ASSERT_TRUE(refused);
  EXPECT_EQ(pm::kExIllegalDataAddress, std::get<pm::ExceptionAnswer>(*refused).code);
}

TEST_F(Bus, ABroadcastWriteRunsOnEveryUnitAndNothingAnswers) {
  for (uint8_t unit : {1, 3, 5}) ASSERT_EQ(1, AutoManual(unit));
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteSingleRegister{pm::kRegAutoManual, 0}));
  for (uint8_t unit : {1, 3, 5}) EXPECT_EQ(0, AutoManual(unit)) << int(unit);
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteMultipleRegisters{pm::kRegAutoManual, {1}}));
  for (uint8_t unit : {1, 3, 5}) EXPECT_EQ(1, AutoManual(unit)) << int(unit);
  // A read to unit 0 is silence, and so is a refused broadcast write.
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::ReadHoldingRegisters{pm::kRegIdentity, 1}));
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteSingleRegister{pm::kRegIdentity, 1}));
}

// A store that fails every time it is asked.
class FailingStore : public ProgramMemoryStore {
 public:
  bool Store(const std::vector<StoredUnit>&) override { return false; }
};

// Program memory that could not be stored goes back to the client as
// exception 04 for the function it asked; a write that changes no program
// memory does not ask the store and is answered.
TEST(ProgramMemoryStoreFailure, IsAnsweredWithException4) {
  PlantClient client({2, 4});
  client.plant().SetProgramMemoryStore(std::make_unique<FailingStore>());
  const Words load = PageWords(testpages::SubPage(), 3, 1, 0, 2);
  const Response refused = client.Send(16, WriteMultipleBody(pm::kRegPageBuffer, load), 1, 4);
  ASSERT_EQ(refused.disposition, Disposition::Exception);
  EXPECT_EQ(std::vector<uint8_t>(refused.frame.begin() + 6, refused.frame.end()),
            (std::vector<uint8_t>{4, 0x90, pm::kExServerDeviceFailure}));
  EXPECT_EQ(client.ReadOk(pm::kRegLoadedPages, 1, 4), Words{0});
  EXPECT_EQ(client.Write(pm::kRegCmdProgram, Command(0, 1, 50, pm::CommandCode::SetPoint), 4), 0);
}

}  // namespace
}  // namespace sim
