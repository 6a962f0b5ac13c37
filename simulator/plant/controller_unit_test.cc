// One unit's registers as the map serves them (docs/register-map.md): what
// a read returns and what a write does, through ControllerUnit::Read and
// Plant::Write as the request handler calls them, over simulated time.  The
// handler's own part (routing, functions, counts, forced exceptions, the
// answer's encoding) is tested in simulator/modbus/request_handler_test.cc.
#include "simulator/plant/controller_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller_protocol/register_codec.h"
#include "simulator/plant/plant.h"
#include "simulator/plant/unit_requests_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace pm = protocol;
using testrequests::Command;
using testrequests::PageWords;
using testrequests::Words;

constexpr uint8_t kUnit = 7;

// A plant of one unit, read and written for connection 1 unless told.
class UnitRegisters : public ::testing::Test {
 protected:
  Words ReadOk(uint16_t start, uint16_t count, ConnectionId connection = 1) {
    return requests_.ReadOk(start, count, kUnit, connection);
  }
  uint16_t Reg(uint16_t address) { return testrequests::WordOf(ReadOk(address, 1)); }
  float F32(uint16_t address) { return testrequests::FloatOf(ReadOk(address, 2)); }
  uint32_t Remaining() {
    Words w = ReadOk(pm::kRegRemainingSeconds, 2);
    // A read that did not give two words yields 0xDEAD, so UnpackU32 is not handed a vector too
    // short for it and the caller's comparison fails instead.
    return w.size() == 2 ? pm::UnpackU32(w.data()) : 0xDEADu;
  }
  ExceptionCode Write(uint16_t start, const Words& values, ConnectionId connection = 1) {
    return requests_.Write(start, values, kUnit, connection);
  }
  // Sends the arguments and the code in one request, so they are accepted or refused together. The
  // tests that need the arguments and the code apart call Write themselves.
  ExceptionCode Run(uint16_t page, uint16_t mode, float setPoint, pm::CommandCode code) {
    return Write(pm::kRegCmdProgram, Command(page, mode, setPoint, code));
  }
  // The way past the registers, for what no register can set, such as forcing the process
  // temperature.
  ControllerModel& model() { return plant_.Find(kUnit)->Model(); }
  // AdvanceTo takes an absolute simulated time, so the step is added to the plant's present time.
  void Advance(double seconds) { plant_.AdvanceTo(plant_.Now() + seconds); }

  // Loads the main page as page 1 and the page it calls as page 2, one cycle each, end type 2. It
  // stops at the first refusal, so the caller's ASSERT shows the code of the load that failed.
  ExceptionCode LoadDemoPages() {
    const ExceptionCode first = Write(pm::kRegPageBuffer, PageWords(testpages::MainPage(), 1, 1, 1, 2));
    if (first != 0) return first;
    return Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 2));
  }

  // Coupling 0 and no trace: no heat is exchanged and no rows are written. requests_ keeps the
  // address of plant_, so plant_ is declared first and destroyed last.
  Plant plant_{{kUnit}, 0, nullptr};
  testrequests::UnitRequests requests_{&plant_};
};

TEST_F(UnitRegisters, FixedRegistersReadAsTheMapSays) {
  // The read starts at address 0, so a register's address is also its index in live.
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
  // Registers 200 to 206 of a fresh unit: five command words, the command count and the loaded
  // pages, all 0.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, pm::kCommandBlockCount), Words(7, 0));
  // Half of a two-register value is a register of the map too.
  EXPECT_EQ(ReadOk(pm::kRegPv + 1, 1).size(), 1u);
}

TEST_F(UnitRegisters, CommandsRunWithTheArgumentsOfTheSameRequest) {
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 1, 80.0f, pm::CommandCode::SetPoint)), 0);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommand), 1);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);

  // Arguments first, then the code alone (204 by itself, as function 6 writes it).
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 0, 120.0f, pm::CommandCode::None)), 0);
  // Code 0 only stored mode 0 and 120, so the set-point in force is still 80 and the count still
  // 1.
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 1);
  EXPECT_EQ(Write(pm::kRegCommand, {1}), 0);
  // The code alone ran with the arguments stored by the request before it: set-point 120, mode 0,
  // hence manual below.
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 0);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // A refused command takes its arguments back with it.
  Words refused = Command(3, 1, 999.0f, pm::CommandCode::SetPoint);
  EXPECT_EQ(Write(pm::kRegCmdProgram, refused), pm::kExIllegalDataValue);
  // 999 lies above the range's top of 400. Page 3 and mode 1 were written in the same request, yet
  // the registers still show the last accepted command.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 5), Command(0, 0, 120.0f, pm::CommandCode::SetPoint));
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);

  // 273 alone switches auto/manual and keeps the set-point.
  EXPECT_EQ(Write(pm::kRegAutoManual, {1}), 0);
  EXPECT_EQ(Reg(pm::kRegAutoManual), 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 120.0f);
}

TEST_F(UnitRegisters, PageLoadsShowInProgramMemoryAndRefusedOnesChangeNothing) {
  ASSERT_EQ(LoadDemoPages(), 0);
  // Bit 0 stands for page 1 and bit 1 for page 2.
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b11);
  const Words main = PageWords(testpages::MainPage(), 1, 1, 1, 2);
  Words shown = ReadOk(pm::ProgramMemoryPage(1), static_cast<uint16_t>(main.size()));
  Words expected = main;
  expected[pm::kPageLoad] = 0;
  EXPECT_EQ(shown, expected);
  // The buffer keeps what was written, its load register reads 0.
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageNumber), 2);
  EXPECT_EQ(Reg(pm::kRegPageBuffer + pm::kPageLoad), 0);

  // Both snapshots are taken after the good loads. A refused load must leave program memory and
  // the connection's buffer equal to them, since a staged write that is refused is dropped whole.
  const Words page1Before = ReadOk(pm::ProgramMemoryPage(1), pm::kPageWords);
  const Words bufferBefore = ReadOk(pm::kRegPageBuffer, pm::kPageWords);
  // Each spoil function breaks one field of a page that was accepted above, so a refusal can be
  // put down to that field.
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
         // 0x7FC0 followed by 0 is the float32 pattern 0x7FC00000, a quiet NaN, with the high word
         // in the lower register.
         w[pm::SlotAddress(0, 0) + pm::kSegParameter] = 0x7FC0;
         w[pm::SlotAddress(0, 0) + pm::kSegParameter + 1] = 0;
       }},
  };
  for (const Case& c : cases) {
    Words page = main;
    pm::PackF32(300.0f, &page[pm::SlotAddress(0, 0) + pm::kSegTarget]);  // a visible change
    // Spoiling comes after the 300 is packed, because the "target 401" case writes the same two
    // words and would otherwise be overwritten by a valid target.
    c.spoil(page);
    EXPECT_EQ(Write(pm::kRegPageBuffer, page), pm::kExIllegalDataValue) << c.what;
    EXPECT_EQ(ReadOk(pm::ProgramMemoryPage(1), pm::kPageWords), page1Before) << c.what;
    EXPECT_EQ(ReadOk(pm::kRegPageBuffer, pm::kPageWords), bufferBefore) << c.what;
  }

  // A Call segment's page and cycles sit at rate + 3 and + 4.
  const uint16_t call = pm::ProgramMemoryPage(1) + pm::SlotAddress(0, 5);
  // Slot 5 of the main page is the call that runs page 2 three times; the demo run below relies on
  // both numbers.
  EXPECT_EQ(Reg(call + pm::kSegMode), static_cast<uint16_t>(SegmentMode::Call));
  EXPECT_EQ(Reg(call + pm::kSegParameter + 3), 2);
  EXPECT_EQ(Reg(call + pm::kSegParameter + 4), 3);

  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(0, 0, 0, pm::CommandCode::ClearAllPages)), 0);
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0);
}

TEST_F(UnitRegisters, EachConnectionHasItsOwnPageBuffer) {
  EXPECT_EQ(Write(pm::kRegPageBuffer, {3, 2, 1}), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 0, 0}));
  // Connection 2's first write creates its buffer filled with zeros, so one word at offset 1 reads
  // back as 0, 9, 0.
  EXPECT_EQ(Write(pm::kRegPageBuffer + 1, {9}, 2), 0);
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{3, 2, 1}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 9, 0}));
  // A connection that closed takes its buffer with it.
  plant_.ForgetConnection(1);
  // With its buffer erased, connection 1 reads zeros like a connection that never wrote, while
  // connection 2 keeps its 9.
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3), (Words{0, 0, 0}));
  EXPECT_EQ(ReadOk(pm::kRegPageBuffer, 3, 2), (Words{0, 9, 0}));
}

TEST_F(UnitRegisters, ADemoProgramRunsToItsEndThroughRegistersAlone) {
  ASSERT_EQ(LoadDemoPages(), 0);
  EXPECT_EQ(Reg(pm::kRegPositionValid), 0);
  ASSERT_EQ(Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram)), 0);
  EXPECT_EQ(Reg(pm::kRegPositionValid), 1);
  EXPECT_EQ(Reg(pm::kRegProgramNumber), 1);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, pm::kStatusRunning);
  // The time the unit promises at the start; the loop below measures how long the program really
  // takes.
  const uint32_t total = Remaining();
  ASSERT_GT(total, 0u);

  bool sawSubPage = false;
  int maxCycle = 0;
  int seconds = 0;
  // The limit of 20000 s ends the loop even if the program never does; the check that the running
  // bit is clear then fails instead of the test hanging.
  while ((Reg(pm::kRegStatus) & pm::kStatusRunning) && seconds < 20000) {
    Advance(10);
    seconds += 10;
    // One read gives five neighbouring registers: segment index, current page, program number,
    // status and pass. Index 1 is thus the page and index 4 the pass.
    const Words position = ReadOk(pm::kRegSegmentIndex, 5);
    ASSERT_EQ(position.size(), 5u);
    if (position[1] == 2) {
      sawSubPage = true;
      maxCycle = std::max<int>(maxCycle, position[4]);
    }
  }
  // Status is looked at every 10 s, so the end can be noticed up to 10 s late.
  EXPECT_NEAR(seconds, total, 10);
  EXPECT_TRUE(sawSubPage);
  EXPECT_EQ(maxCycle, 3);
  const uint16_t status = Reg(pm::kRegStatus);
  EXPECT_EQ(status & pm::kStatusRunning, 0);
  EXPECT_EQ(status & pm::kStatusProgramEnded, pm::kStatusProgramEnded);
  // The program number outlives the run: it still names page 1 after the end, when nothing
  // remains.
  EXPECT_EQ(Reg(pm::kRegProgramNumber), 1);
  EXPECT_EQ(Remaining(), 0u);
}

TEST_F(UnitRegisters, StopProgramHaltsARunningProgram) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram)), 0);
  Advance(30);
  // The code goes to register 204 alone, leaving the arguments of StartProgram in their registers.
  ASSERT_EQ(Write(pm::kRegCommand, {static_cast<uint16_t>(pm::CommandCode::StopProgram)}), 0);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, 0);
  // StartProgram and StopProgram make 2; the two page loads before them are not counted as
  // commands.
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);
}

// The points the register map settles, one row each (docs/register-map.md,
// "Settled behaviour").

TEST_F(UnitRegisters, APageIsItsSegmentCountSegmentsWhateverLaterSlotsHold) {
  using testpages::Segment;
  // A dwell of 5000 ms, which is the 5 s that the remaining time below is built from.
  const auto dwell = Segment(SegmentMode::Dwell, 0, 5000);
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({dwell, dwell, dwell, Segment(SegmentMode::End, 0, 0)}, 1, 1, 1, 2)), 0);
  // Reloaded with two dwells and no End: slots 2 and 3 still hold the old ones.
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords({dwell, dwell}, 1, 1, 1, 2)), 0);
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(1) + pm::kPageSegments), 2);
  // Mode 3 is the old dwell left in slot 2: a load writes the slots it carries and leaves the
  // later ones alone.
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(1) + pm::SlotAddress(0, 2) + pm::kSegMode), 3);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  // Two dwells of 5 s. Running on into the old slot 2 would give 15.
  EXPECT_EQ(Remaining(), 10u);
  Advance(9.5);
  // At 9.5 s the second dwell, index 1, is still running; one second later, at 10.5 s, the program
  // must be over rather than in slot 2.
  EXPECT_EQ(Reg(pm::kRegSegmentIndex), 1);
  Advance(1);
  EXPECT_EQ(Reg(pm::kRegStatus) & (pm::kStatusRunning | pm::kStatusProgramEnded),
            pm::kStatusProgramEnded);
}

// A page loaded with End first is not loaded (docs/register-map.md, "Loaded
// page"): register 206, StartProgram and the unit's stored pages (what the
// panel shows) all say so, though program memory shows the load (and the
// memory file keeps it).
TEST_F(UnitRegisters, APageWhoseFirstSegmentIsEndIsNotLoadedAnywhere) {
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 1, 1, 1, 2)), 0);
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 3, 1, 1, 2)), 0);
  // Bits 0 and 2: pages 1 and 3 are loaded and page 2 is not.
  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b101);
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords({testpages::Segment(SegmentMode::End, 0, 0)}, 3, 1, 1, 2)), 0);
  EXPECT_EQ(Reg(pm::ProgramMemoryPage(3) + pm::kPageSegments), 1) << "the load itself was taken";

  EXPECT_EQ(Reg(pm::kRegLoadedPages), 0b001);
  EXPECT_EQ(Run(3, 1, 0, pm::CommandCode::StartProgram), pm::kExIllegalDataValue);
  // Neither the three accepted page loads nor the refused StartProgram raises the count.
  EXPECT_EQ(Reg(pm::kRegCommandCount), 0);
  const std::vector<protocol::Page> kept = plant_.Find(kUnit)->StoredPages();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].page, 1);
  // Emptying page 3 did not touch page 1, which can still be started.
  EXPECT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
}

TEST_F(UnitRegisters, PagesTheMapRefusesAreRefusedWithException3) {
  using testpages::Segment;
  struct Case {
    std::string what;
    Words page;
  };
  const auto dwell = Segment(SegmentMode::Dwell, 0, 1000);
  // A valid dwell except that it names a page to call, which belongs to Call segments.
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
  // The same dwell without the spoiled fields is accepted, so the refusals above came from those
  // fields.
  EXPECT_EQ(Write(pm::kRegPageBuffer, PageWords({dwell}, 1, 1, 1, 2)), 0);
}

TEST_F(UnitRegisters, StatusBit1HoldsDuringADwellAndAfterAHoldEnd) {
  using testpages::Segment;
  // Two seconds of ramp, then two of dwell. The checks fall at 1 s in the ramp, at 3 s in the
  // dwell and at 5 s, one second after the end.
  const std::vector<TemperatureProgramCommand> page = {
      Segment(SegmentMode::RampTime, 30, 2000), Segment(SegmentMode::Dwell, 0, 2000)};
  struct Case {
    uint16_t endType;
    bool holdingAfterEnd;
  };
  // Only end type 0 keeps the holding bit once the program has ended. Each round reloads page 1
  // with its end type and starts it again.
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

TEST_F(UnitRegisters, ACallsCyclesWinOverTheCalledPagesOwnCycleCount) {
  using testpages::Segment;
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({Segment(SegmentMode::Call, 0, 0, 0, 2, 2)}, 1, 1, 1, 2)), 0);
  ASSERT_EQ(Write(pm::kRegPageBuffer,
                  PageWords({Segment(SegmentMode::Dwell, 0, 10000)}, 2, 5, 0, 2)), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  // The call asks for 2 passes of a 10 s dwell, so 20 s. Page 2's own count of 5 would make it 50.
  EXPECT_EQ(Remaining(), 20u);
  Advance(15);
  // 15 s is halfway through the second pass. The current page is 2 while the program number stays
  // 1, the page that was started.
  EXPECT_EQ(ReadOk(pm::kRegCurrentPage, 4),
            (Words{2, 1, pm::kStatusRunning | pm::kStatusHolding, 2}))
      << "page 2, pass 2";
  // 21 s in all, one second past the end of the second pass.
  Advance(6);
  EXPECT_EQ(Reg(pm::kRegStatus) & pm::kStatusRunning, 0);
  // Started on its own, page 2 runs its own five passes.
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  EXPECT_EQ(Remaining(), 50u);
}

TEST_F(UnitRegisters, CommandCodesAndTheirArguments) {
  // Code 0 stores the arguments and runs nothing: 204 reads 0, 205 stays.
  ASSERT_EQ(Run(0, 1, 80.0f, pm::CommandCode::SetPoint), 0);
  ASSERT_EQ(Reg(pm::kRegCommandCount), 1);
  EXPECT_EQ(Write(pm::kRegCmdProgram, Command(99, 7, 999.0f, pm::CommandCode::None)), 0);
  // 0x4479C000 is 999.0 as a float32, high word first. The last two words are the code, 0, and the
  // count, still 1 from SetPoint.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 6), (Words{99, 7, 0x4479, 0xC000, 0, 1}));
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 80.0f);
  // Arguments are checked only when a command runs that takes them.
  EXPECT_EQ(Write(pm::kRegCommand, {3}), 0) << "StopProgram takes no argument";
  // StartProgram takes its page from the stored arguments, so the 99 that code 0 let through is
  // refused only here.
  EXPECT_EQ(Write(pm::kRegCommand, {2}), pm::kExIllegalDataValue) << "page 99";
  EXPECT_EQ(Write(pm::kRegCommand, {1}), pm::kExIllegalDataValue) << "mode 7, 999 ℃";
  EXPECT_EQ(Reg(pm::kRegCommand), 3);
  EXPECT_EQ(Reg(pm::kRegCommandCount), 2);
  // An unknown code is refused with everything its request wrote.
  for (uint16_t code : {5, 6, 255, 0xFFFF}) {
    EXPECT_EQ(Write(pm::kRegCmdProgram, {1, 1, 0, 0, code}), pm::kExIllegalDataValue) << code;
  }
  // Page 1 and mode 1 from the refused requests left no trace: arguments from the code 0 write,
  // code 3 from StopProgram, count 2.
  EXPECT_EQ(ReadOk(pm::kRegCmdProgram, 6), (Words{99, 7, 0x4479, 0xC000, 3, 2}));
}

TEST_F(UnitRegisters, StartProgramWhileOneRunsStartsAfresh) {
  ASSERT_EQ(LoadDemoPages(), 0);
  // Sets the local set-point that the last check expects back after the program has ended.
  ASSERT_EQ(Run(0, 1, 40.0f, pm::CommandCode::SetPoint), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  const uint32_t whole = Remaining();
  Advance(100);
  // Being in segment 1 by now matters: otherwise the index 0 read after the restart would prove
  // nothing.
  ASSERT_EQ(Reg(pm::kRegSegmentIndex), 1);
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  // Segment 0, page 2, program 2, status with only the running bit, pass 1.
  EXPECT_EQ(ReadOk(pm::kRegSegmentIndex, 5), (Words{0, 2, 2, 1, 1}));
  // Page 1 calls page 2 three times, so one run of page 2 alone must be shorter than the whole.
  EXPECT_LT(Remaining(), whole);
  // Page 2 runs to its end and returns (end type 1 of a reloaded page 2) to
  // the local set-point, not to the program's.
  ASSERT_EQ(Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 1)), 0);
  ASSERT_EQ(Run(2, 1, 0, pm::CommandCode::StartProgram), 0);
  // One second beyond the promised time, so that the check comes after the end and not on it.
  Advance(Remaining() + 1);
  EXPECT_FLOAT_EQ(F32(pm::kRegSv), 40.0f);
}

TEST_F(UnitRegisters, ClearAllPagesWhileAProgramRunsStopsIt) {
  ASSERT_EQ(LoadDemoPages(), 0);
  ASSERT_EQ(Run(1, 1, 0, pm::CommandCode::StartProgram), 0);
  Advance(100);
  // Taken in mid-program: clearing the pages must leave the set-point where the program had
  // brought it.
  const float sv = F32(pm::kRegSv);
  ASSERT_EQ(Run(0, 0, 0, pm::CommandCode::ClearAllPages), 0);
  // A program stopped this way did not reach its end, so the ended bit stays clear along with the
  // running bit.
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

TEST_F(UnitRegisters, ASensorBreakForcesTheOutputTo0EvenInManual) {
  // A set-point of 390 against a process at 300 makes the loop drive the output high before manual
  // takes it over.
  ASSERT_EQ(Run(0, 1, 390.0f, pm::CommandCode::SetPoint), 0);
  model().Process().Reset(300);
  Advance(2);
  ASSERT_EQ(Write(pm::kRegAutoManual, {0}), 0);
  const float held = F32(pm::kRegOp);
  // Manual must hold a clearly non-zero output, or the drop to 0 during the sensor break would
  // show nothing.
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
  // The break forced the output to 0 without losing the manual value, which returns once the
  // temperature is back in range.
  EXPECT_FLOAT_EQ(F32(pm::kRegOp), held);
  EXPECT_EQ(Reg(pm::kRegFaultCode), 0);
}

// Program memory given at start goes through the rules of a load over
// Modbus and reads back as it was given.
TEST(RestorePage, TakesWhatALoadTakesAndGivesItBack) {
  ControllerUnit unit(1);
  const protocol::Page main = testpages::PageOf(testpages::MainPage(), 1, 2, 1, 0);
  const protocol::Page sub = testpages::PageOf(testpages::SubPage(), 2, 1, 0, 2);
  // Page 2 goes in before page 1 on purpose: StoredPages below must give them in page order, not
  // in the order of loading.
  ASSERT_TRUE(unit.RestorePage(sub).ok);
  ASSERT_TRUE(unit.RestorePage(main).ok);
  protocol::Page bad = sub;
  bad.is_first_page = 2;
  EXPECT_FALSE(unit.RestorePage(bad).ok);
  bad = sub;
  bad.slots[1].parameter = -1;
  const Outcome refused = unit.RestorePage(bad);
  EXPECT_FALSE(refused.ok);
  // The reason counts segments from 0, as slots does: slots[1] is "segment 1".
  EXPECT_EQ(refused.reason, "segment 1: dwell time must not be negative");
  const std::vector<protocol::Page> pages = unit.StoredPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].page, 1);
  EXPECT_EQ(pages[0].cycle_count, 2);
  EXPECT_EQ(pages[0].end_type, 0);
  EXPECT_EQ(pages[0].segment_count, 8);
  EXPECT_EQ(pages[1].segment_count, 4);
  // Still 15000: the refused copies of page 2, one of them with -1 here, did not replace the good
  // one.
  EXPECT_EQ(pages[1].slots[1].parameter, 15000);
  std::vector<uint16_t> words;
  ASSERT_EQ(unit.Read(pm::kRegLoadedPages, 1, 1, &words), 0);
  EXPECT_EQ(words, Words{0b11});
}

}  // namespace
}  // namespace sim
