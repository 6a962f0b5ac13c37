/*
 * Drives the request handler with hand-built requests and checks each answer down to its frame
 * bytes, without sockets or a clock. The fixture turns register addresses and values into a
 * request body, hands it to the handler and decodes the frame that comes back. One simulated
 * controller sits behind the handler, so a write in one step shows up in later reads of the same
 * test. Simulated time moves only where a test advances the model itself.
 */
#include "simulator/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace pm = protocol;
using Words = std::vector<uint16_t>;

// Differs from 255, the other unit id that is answered, so the tests can tell the two apart.
constexpr uint8_t kSlave = 7;

// What a request came back with: the registers read, or an exception code.
struct Outcome16 {
  // Stays false for both Silent and Close; tests that care which of the two it was look at the
  // disposition itself.
  bool answered = false;
  uint8_t exception = 0;  // 0: a normal answer
  Words words;            // a read's registers
};

// GoogleTest builds a new fixture for each test, so each starts with a fresh model, empty forced
// exceptions and a zeroed page buffer. The helpers that return values use EXPECT rather than
// ASSERT, because a fatal assertion can only return from a void function.
class Handler : public ::testing::Test {
 protected:
  // Body is what follows the function code, passed on unchecked so that tests can also send
  // malformed ones. Session selects the connection the request appears to come from.
  Response Send(uint8_t function, const std::vector<uint8_t>& body, Session* session,
                uint8_t unit = kSlave) {
    Request request;
    // Decode compares the answer with this counter, so a response must be decoded before the next
    // Send.
    request.transactionId = ++transaction_;
    request.unitId = unit;
    request.function = function;
    request.body = body;
    return handler_.Handle(request, session);
  }

  // Checks the parts common to all answers, then splits exceptions from normal answers. Only a
  // read fills words; an accepted write leaves exception 0 and words empty.
  Outcome16 Decode(const Response& response, uint8_t function) {
    Outcome16 out;
    if (response.disposition != Disposition::Answer) return out;
    out.answered = true;
    const std::vector<uint8_t>& f = response.frame;
    // Nine bytes are the shortest exception frame: seven of header, the function and the code.
    EXPECT_GE(f.size(), 9u);
    EXPECT_EQ(ReadBe16(&f[0]), transaction_);
    // The length field counts from the unit id on, leaving out the six bytes before it. A read of
    // one register gives an 11-byte frame and a length of 5.
    EXPECT_EQ(ReadBe16(&f[4]), f.size() - 6);
    // An exception carries the function with its top bit set, so a refused 3 comes back as 0x83. A
    // client that sends 0x83 gets 0x83 too, which still lands here because the bit is already set.
    if (f[7] == (function | 0x80)) {
      out.exception = f[8];
      return out;
    }
    EXPECT_EQ(f[7], function);
    if (function == pm::kFnReadHoldingRegisters) {
      // Byte 8 counts the register bytes after it: 2 for the 11-byte frame of a single register.
      EXPECT_EQ(f[8], f.size() - 9);
      for (size_t i = 9; i + 1 < f.size(); i += 2) out.words.push_back(ReadBe16(&f[i]));
    }
    return out;
  }

  // Leaves refusals to the caller, for tests that expect an exception. Without a session it uses
  // the fixture's own connection.
  Outcome16 Read(uint16_t start, uint16_t count, Session* session = nullptr) {
    std::vector<uint8_t> body;
    AppendBe16(&body, start);
    AppendBe16(&body, count);
    return Decode(Send(3, body, session ? session : &session_), 3);
  }

  // For reads that must succeed. A refusal is recorded as a failure and gives an empty list, so
  // callers check the size before they index.
  Words ReadOk(uint16_t start, uint16_t count, Session* session = nullptr) {
    Outcome16 out = Read(start, count, session);
    EXPECT_TRUE(out.answered);
    EXPECT_EQ(out.exception, 0) << "read " << start << "+" << count;
    return out.words;
  }

  // The 0xDEAD fallback only avoids indexing an empty list; ReadOk has already failed the test by
  // then.
  uint16_t Reg(uint16_t address) {
    Words w = ReadOk(address, 1);
    return w.empty() ? 0xDEAD : w[0];
  }

  // Fetches both halves in one request, so the value cannot be torn between two reads.
  float F32(uint16_t address) {
    Words w = ReadOk(address, 2);
    return w.size() == 2 ? pm::UnpackF32(w.data()) : -1.0f;
  }

  // 0 when the write was answered normally, else the exception code.
  uint8_t Write(uint16_t start, const Words& values, Session* session = nullptr) {
    // Body of function 16: start, register count, byte count, then the values. Three values from
    // 1000 give count 3, byte count 6 and 11 bytes in all.
    std::vector<uint8_t> body;
    AppendBe16(&body, start);
    AppendBe16(&body, static_cast<uint16_t>(values.size()));
    body.push_back(static_cast<uint8_t>(2 * values.size()));
    for (uint16_t v : values) AppendBe16(&body, v);
    Outcome16 out = Decode(Send(16, body, session ? session : &session_), 16);
    EXPECT_TRUE(out.answered);
    return out.exception;
  }

  // Function 6 carries an address and one value, with neither count nor byte count.
  uint8_t WriteSingle(uint16_t address, uint16_t value) {
    std::vector<uint8_t> body;
    AppendBe16(&body, address);
    AppendBe16(&body, value);
    Response response = Send(6, body, &session_);
    Outcome16 out = Decode(response, 6);
    if (out.exception == 0) {
      // Function 6 echoes the request.
      EXPECT_EQ(std::vector<uint8_t>(response.frame.begin() + 8, response.frame.end()), body);
    }
    return out.exception;
  }

  // Header and slots of a page as a client writes them into the buffer,
  // load register set.
  static Words PageWords(const std::vector<TemperatureProgramCommand>& segments, uint16_t page,
                         uint16_t cycles, uint16_t first, uint16_t endType) {
    // Only as long as the segments need, so a short program is written without its unused slots.
    Words w(pm::kPageHeaderWords + segments.size() * pm::kSegmentWords);
    w[pm::kPageNumber] = page;
    w[pm::kPageCycles] = cycles;
    w[pm::kPageFirst] = first;
    w[pm::kPageEndType] = endType;
    w[pm::kPageSegments] = static_cast<uint16_t>(segments.size());
    w[pm::kPageLoad] = 1;
    for (size_t s = 0; s < segments.size(); ++s) {
      const TemperatureProgramCommand& seg = segments[s];
      // With page base 0, SlotAddress gives the slot's offset inside this array. Slots count from
      // 0.
      uint16_t* slot = &w[pm::SlotAddress(0, static_cast<int>(s))];
      pm::PackF32(static_cast<float>(seg.target), slot + pm::kSegTarget);
      pm::PackF32(static_cast<float>(seg.parameter), slot + pm::kSegParameter);
      slot[pm::kSegMode] = static_cast<uint16_t>(seg.mode);
      // The last word of a slot has two meanings: how often to run the called page for a Call, the
      // event output otherwise. The called page stays 0 outside a Call.
      const bool call = seg.mode == static_cast<int32_t>(SegmentMode::Call);
      slot[pm::kSegCallPage] = call ? static_cast<uint16_t>(seg.call_program) : 0;
      slot[pm::kSegEventOrCycles] = static_cast<uint16_t>(call ? seg.call_cycles : seg.event_output);
    }
    return w;
  }

  // Writes both pages through the one buffer, page 1 first, so the buffer ends up holding page 2.
  // Returns the first exception code met, or 0.
  uint8_t LoadDemoPages() {
    uint8_t first = Write(pm::kRegPageBuffer, PageWords(testpages::MainPage(), 1, 1, 1, 2));
    if (first != 0) return first;
    return Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 2));
  }

  // Lays out registers 200..204 in one write: page, mode, the set-point over two registers, then
  // the code. Arguments and code thus arrive in the same request.
  static Words Command(uint16_t page, uint16_t mode, float setPoint, pm::CommandCode code) {
    Words w(5);
    w[0] = page;
    w[1] = mode;
    pm::PackF32(setPoint, &w[2]);
    w[4] = static_cast<uint16_t>(code);
    return w;
  }

  // Declared before handler_, which keeps a pointer to it; members are destroyed in reverse order,
  // so the model outlives the handler.
  ControllerModel model_;
  RequestHandler handler_{&model_, kSlave};
  Session session_;
  uint16_t transaction_ = 0;
};

// Reads a controller nobody has written to, so the values checked here are its starting state.
TEST_F(Handler, FixedRegistersReadAsTheMapSays) {
  const Words live = ReadOk(0, pm::kLiveBlockCount);
  // The live block starts at register 0, which lets the register constants serve as indexes below.
  // The ASSERT stops the test before a short answer could be indexed.
  ASSERT_EQ(live.size(), pm::kLiveBlockCount);
  EXPECT_EQ(live[pm::kRegIdentity], pm::kIdentityCode);
  EXPECT_EQ(live[pm::kRegMapVersion], pm::kMapVersion);
  EXPECT_EQ(live[pm::kRegControllerType], 1);
  EXPECT_EQ(live[pm::kRegPageCount], 10);
  EXPECT_EQ(live[pm::kRegSlotsPerPage], 16);
  EXPECT_EQ(pm::UnpackI16(live[pm::kRegRangeLow]), 0);
  EXPECT_EQ(pm::UnpackI16(live[pm::kRegRangeHigh]), 400);
  EXPECT_EQ(live[pm::kRegPositionValid], 0);
  EXPECT_FLOAT_EQ(pm::UnpackF32(&live[pm::kRegPv]), static_cast<float>(model_.Pv()));
  EXPECT_FLOAT_EQ(pm::UnpackF32(&live[pm::kRegSv]), 25.0f);
  EXPECT_EQ(live[pm::kRegStatus], 0);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_EQ(Reg(pm::kRegFaultCode), 0);
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount), Words(7, 0));
  // Half of a two-register value is a register of the map too.
  EXPECT_EQ(ReadOk(pm::kRegPv + 1, 1).size(), 1u);
}

// Sends every bad request over one connection and compares the registers at the end, so a change
// left by any one of them would show. The bodies are raw bytes because several cannot be built
// with the Write helper.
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
         // Start 1000, count 124 and a byte count of 248, with 248 bytes following. The body
         // agrees with itself, so the refusal comes from the count and not from a length mismatch,
         // which would close the connection.
         std::vector<uint8_t> b = {0x03, 0xE8, 0, 124, 248};
         b.resize(5 + 248);
         return b;
       }(), pm::kExIllegalDataValue},
      {"byte count not twice the count", 16, {0, 200, 0, 2, 2, 0, 1}, pm::kExIllegalDataValue},
      {"buffer load 2", 6, {0x03, 0xED, 0, 2}, pm::kExIllegalDataValue},
  };
  const Words before = ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount);
  for (const Case& c : cases) {
    // Sent directly instead of through Read or Write, because the function codes include ones
    // those helpers never use.
    Outcome16 out = Decode(Send(c.function, c.body, &session_), c.function);
    EXPECT_TRUE(out.answered) << c.what;
    EXPECT_EQ(out.exception, c.exception) << c.what;
  }
  // Covers the command arguments, the last code and the command count, none of which a refused
  // command may touch.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount), before);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 25.0f);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, pm::kPageWords), Words(pm::kPageWords, 0));
}

TEST_F(Handler, AnswersItsOwnUnitAnd255AndNoOther) {
  const std::vector<uint8_t> read = {0, 0, 0, 1};
  for (uint8_t unit : {kSlave, uint8_t{255}}) {
    Response r = Send(3, read, &session_, unit);
    ASSERT_EQ(r.disposition, Disposition::Answer) << int(unit);
    EXPECT_EQ(r.frame[6], unit);
  }
  // 8 and 254 are neighbours of the two ids that are answered, 7 and 255.
  for (uint8_t unit : {uint8_t{0}, uint8_t{1}, uint8_t{8}, uint8_t{254}}) {
    EXPECT_EQ(Send(3, read, &session_, unit).disposition, Disposition::Silent) << int(unit);
  }
  // Silence even for what would be an exception or a change.
  EXPECT_EQ(Send(1, read, &session_, 1).disposition, Disposition::Silent);
  EXPECT_EQ(Send(6, {0x01, 0x11, 0, 0}, &session_, 1).disposition, Disposition::Silent);
  // The write of 0 to register 273 was addressed to unit 1, so auto/manual still reads its
  // starting 1.
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
}

// Here the length of the body is wrong, which ends in Close rather than an exception. Functions 3
// and 6 need exactly four bytes and get three and five.
TEST_F(Handler, BodiesThatDoNotMatchTheirFunctionCloseTheConnection) {
  EXPECT_EQ(Send(3, {0, 0, 0}, &session_).disposition, Disposition::Close);
  EXPECT_EQ(Send(6, {0, 0, 0, 1, 0}, &session_).disposition, Disposition::Close);
  // The byte count promises two bytes but one follows. Compare the exception case with count 2 and
  // byte count 2, where the bytes present do match the byte count.
  EXPECT_EQ(Send(16, {0, 200, 0, 1, 2, 0}, &session_).disposition, Disposition::Close);
}

// Follows the set-point, the mode and the command count through accepted, argument-only and
// refused writes. The count rises only when a command runs.
TEST_F(Handler, CommandsRunWithTheArgumentsOfTheSameRequest) {
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 1, 80.0f, pm::CommandCode::SetPoint)), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommand), 1);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);

  // Arguments first, then the code alone with function 6.
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 0, 120.0f, pm::CommandCode::None)), 0);
  // Code None stores the arguments without running anything, so the set-point stays at 80 and the
  // count at 1.
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);
  EXPECT_EQ(WriteSingle(pm::kRegCommand, 1), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
  // The stored mode 0 takes effect together with the stored set-point.
  EXPECT_EQ(Reg(pm::kRegAutoManual), 0);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // A refused command takes its arguments back with it.
  Words refused = Command(3, 1, 999.0f, pm::CommandCode::SetPoint);
  EXPECT_EQ(Write(pm::kRegCmdProgram, refused), pm::kExIllegalDataValue);
  // Page 3, mode 1 and 999 are all gone: the registers show the arguments and code of the last
  // accepted command, not a mixture.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 5), Command(0, 0, 120.0f, pm::CommandCode::SetPoint));
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // 273 alone switches auto/manual and keeps the set-point.
  EXPECT_EQ(WriteSingle(pm::kRegAutoManual, 1), 0);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
}

TEST_F(Handler, PageLoadsShowInProgramMemoryAndRefusedOnesChangeNothing) {
  ASSERT_EQ(LoadDemoPages(), 0);
  // Page n is bit n - 1, so pages 1 and 2 together read 3.
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b11);
  const Words main = PageWords(testpages::MainPage(), 1, 1, 1, 2);
  Words shown = ReadOk(pm::ProgramMemoryPage(1), static_cast<uint16_t>(main.size()));
  Words expected = main;
  // The load register is a trigger and is not kept as 1, so program memory shows 0 in its place.
  expected[pm::kPageLoad] = 0;
  EXPECT_EQ(shown, expected);
  // The buffer keeps what was written, its load register reads 0.
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageNumber), 2);
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageLoad), 0);

  // Snapshots for the refusals below: each must leave both program memory and the buffer as they
  // are here.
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
         // 0x7FC0 followed by 0 is the bit pattern of a NaN in single precision. NaN fails every
         // ordered comparison, so a range check has to be written to refuse it.
         w[pm::SlotAddress(0, 0) + pm::kSegParameter] = 0x7FC0;
         w[pm::SlotAddress(0, 0) + pm::kSegParameter + 1] = 0;
       }},
  };
  // Each case starts again from the valid page and spoils one field, so the refusal can be traced
  // to that field.
  for (const Case& c : cases) {
    Words page = main;
    // Set before the spoiling, since the target case has to overwrite it with 401.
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

// Alternates between two sessions on one handler. The writes stop short of the load register, so
// they only store words and load no page.
TEST_F(Handler, EachConnectionHasItsOwnPageBuffer) {
  Session other;
  EXPECT_EQ(Write(pm::kRegPageBuffer, {3, 2, 1}), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, &other), (Words{0, 0, 0}));
  // Written at offset 1, where the first connection holds 2, so a shared buffer would show in
  // either read that follows.
  EXPECT_EQ(Write(pm::kRegPageBuffer + 1, {9}, &other), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, &other), (Words{0, 9, 0}));
}

// A read is refused if the forced register lies anywhere in its range, so the whole live block
// fails while single registers beside it still answer.
TEST_F(Handler, ForcedExceptionsAnswerForTheirRegisterOnly) {
  handler_.ForceException(pm::kRegStatus, 4);
  EXPECT_EQ(Read(pm::kRegStatus, 1).exception, 4);
  EXPECT_EQ(Read(0, pm::kLiveBlockCount).exception, 4);
  EXPECT_EQ(Read(pm::kRegProgramNumber, 1).exception, 0);
  EXPECT_EQ(Read(pm::kRegCycle, 1).exception, 0);
}

// Plays a client that sees nothing but registers, apart from advancing the model. The predicted
// running time is read right after the start and later compared with the time the run took.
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
  // The limit of 20000 simulated seconds ends the test if the program never stops.
  while ((Reg(pm::kRegStatus) & pm::kStatusRunning) && seconds < 20000) {
    model_.Advance(10);
    seconds += 10;
    // One request for all five words gives the position at a single moment. Word 1 is the page
    // being run and word 4 its cycle.
    const Words position = ReadOk(pm::kRegSegmentIndex, 5);
    if (position[1] == 2) {
      sawSubPage = true;
      maxCycle = std::max<int>(maxCycle, position[4]);
    }
  }
  // The end is noticed only at the next step, so the measured time may be off by up to one step of
  // 10 seconds.
  EXPECT_NEAR(seconds, total, 10);
  EXPECT_TRUE(sawSubPage);
  EXPECT_EQ(maxCycle, 3);
  const uint16_t status = Reg(pm::kRegStatus);
  EXPECT_EQ(status & pm::kStatusRunning, 0);
  EXPECT_EQ(status & pm::kStatusProgramEnded, pm::kStatusProgramEnded);
  // The program number is still the page that was started, although the run went through page 2 as
  // well.
  EXPECT_EQ(Reg(pm::kRegProgramNumber), 1);
  EXPECT_EQ(pm::UnpackU32(ReadOk(pm::kRegRemainingSeconds, 2).data()), 0u);
}

TEST_F(Handler, StopProgramHaltsARunningProgram) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram)), 0);
  model_.Advance(30);
  // Sends the code alone; the arguments of the start command stay in their registers.
  ASSERT_EQ(WriteSingle(pm::kRegCommand, static_cast<uint16_t>(pm::CommandCode::StopProgram)), 0);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, 0);
  // The start and the stop. The two page loads before them are not commands and do not count.
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);
}

}  // namespace
}  // namespace sim
