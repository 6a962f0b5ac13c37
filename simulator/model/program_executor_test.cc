/*
 * Drives ProgramExecutor over pages of real ProgramPages memory and compares its answers with
 * times and set-points worked out by hand. The table cases turn a list of page setups into program
 * memory, start the program on the first page listed, and step Advance from one checkpoint to the
 * next, so the clock moves only when a test moves it. The single tests after the table cover what
 * checkpoints do not: remaining time second by second, event output and holding, the Stop command,
 * refused starts, the nesting limit and a page with no End.
 */
#include "simulator/model/program_executor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

using testpages::Segment;

// Input for one page load. The defaults suit a page that is only called: in the nested case below,
// pages 2 and 3 keep a cycleCount of 1 yet run two and three passes, because the Call segment
// gives the number of passes.
struct PageSetup {
  int32_t page;
  std::vector<TemperatureProgramCommand> segments;
  int32_t cycleCount = 1;
  // A program that runs out with this end type is expected to report Ended; Stopped is the answer
  // after Stop().
  EndType endType = EndType::Stop;
};

// The answers expected at one moment. time counts from the start of the program, not from the
// previous checkpoint; segment is 0-based while cycle is 1-based and belongs to the page shown, so
// it restarts when a call enters another page. remaining covers the whole program, not the
// segment.
struct Checkpoint {
  double time;
  ProgramState state;
  int32_t page;
  int32_t segment;
  int32_t cycle;
  double sv;
  double remaining;
};

// The first entry of pages is where the program starts. Checkpoints must be in rising time order,
// since the executor can only be moved forward.
struct ProgramCase {
  std::string name;
  std::vector<PageSetup> pages;
  double startSv;
  std::vector<Checkpoint> checkpoints;
};

// Loads each setup through the real checks, so a case cannot run on pages that Load would refuse.
// Only page 1 is flagged as first; the case that starts on page 4 shows that Start does not depend
// on the flag.
ProgramPages LoadPages(const std::vector<PageSetup>& setups) {
  ProgramPages pages;
  for (const PageSetup& setup : setups) {
    Outcome loaded = pages.Load(testpages::PageOf(setup.segments, setup.page, setup.cycleCount,
                                                  setup.page == 1 ? 1 : 0,
                                                  static_cast<int32_t>(setup.endType)));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so needs a
    // void function.
    EXPECT_TRUE(loaded.ok) << loaded.reason;
  }
  return pages;
}

// Page 1 calls page 2, so both have to be loaded for the demo timings to hold.
std::vector<PageSetup> DemoPages() {
  return {{1, testpages::MainPage(), 1, EndType::Stop}, {2, testpages::SubPage(), 1, EndType::Stop}};
}

// From a set-point of 25: 60 s ramp, 120 s dwell, 60 s ramp, 120 s dwell,
// step to 72, three sub-page passes (480+15+160, then 160+15+160 twice),
// 450 s ramp down to 25: 2135 s in all.
constexpr double kDemoSeconds = 2135;

// Expected values come from adding up segment times. In the demo the sub-page starts at 360 s and
// its first pass takes 655 s, so pass 2 starts at 1015 s; at 1100 s it is 85 s into a 160 s ramp
// from 40 to 48, which gives 44.25. In the nested case one pass of page 2 takes 1 + 3 * 2 = 7 s
// and two passes take 14 s, so 6.5 s falls in the third pass of page 3 with 7.5 s left.
const ProgramCase kCases[] = {
    {"DemoMainPageWithThreeSubPagePasses",
     DemoPages(),
     25,
     {
         {0, ProgramState::Running, 1, 0, 1, 25, kDemoSeconds},
         {30, ProgramState::Running, 1, 0, 1, 27.5, kDemoSeconds - 30},
         {100, ProgramState::Running, 1, 1, 1, 30, kDemoSeconds - 100},
         {210, ProgramState::Running, 1, 2, 1, 40, kDemoSeconds - 210},
         {400, ProgramState::Running, 2, 0, 1, 70, kDemoSeconds - 400},
         {850, ProgramState::Running, 2, 1, 1, 48, kDemoSeconds - 850},
         {1100, ProgramState::Running, 2, 0, 2, 44.25, kDemoSeconds - 1100},
         {1600, ProgramState::Running, 2, 2, 3, 44.25, kDemoSeconds - 1600},
         {2000, ProgramState::Running, 1, 6, 1, 29.5, kDemoSeconds - 2000},
         {2200, ProgramState::Ended, 1, 7, 1, 25, 0},
     }},
    {"FirstPageRepeatsItsCycleCount",
     {{1, {Segment(SegmentMode::RampTime, 40, 10000), Segment(SegmentMode::Dwell, 0, 5000),
           Segment(SegmentMode::End, 0, 0)},
       3, EndType::Stop}},
     20,
     {
         {5, ProgramState::Running, 1, 0, 1, 30, 40},
         {20, ProgramState::Running, 1, 0, 2, 40, 25},
         {44, ProgramState::Running, 1, 1, 3, 40, 1},
         {46, ProgramState::Ended, 1, 2, 3, 40, 0},
     }},
    {"RampRateDownAndResetEnd",
     {{4, {Segment(SegmentMode::RampRate, 40, 6), Segment(SegmentMode::End, 0, 0)}, 1,
       EndType::Reset}},
     100,
     {
         {300, ProgramState::Running, 4, 0, 1, 70, 300},
         {601, ProgramState::Ended, 4, 1, 1, /*restored*/ 33, 0},
     }},
    {"StepIsImmediateAndCallsNest",
     {{1, {Segment(SegmentMode::Step, 60, 0), Segment(SegmentMode::Call, 0, 0, 0, 2, 2),
           Segment(SegmentMode::End, 0, 0)}},
      {2, {Segment(SegmentMode::Dwell, 0, 1000), Segment(SegmentMode::Call, 0, 0, 0, 3, 3),
           Segment(SegmentMode::End, 0, 0)}},
      {3, {Segment(SegmentMode::Dwell, 0, 2000), Segment(SegmentMode::End, 0, 0)}}},
     20,
     {
         {0.5, ProgramState::Running, 2, 0, 1, 60, 13.5},
         {1.5, ProgramState::Running, 3, 0, 1, 60, 12.5},
         {6.5, ProgramState::Running, 3, 0, 3, 60, 7.5},
         {7.5, ProgramState::Running, 2, 0, 2, 60, 6.5},
         {15, ProgramState::Ended, 1, 2, 1, 60, 0},
     }},
    {"CallOfAnEmptyPageTakesNoTime",
     {{1, {Segment(SegmentMode::Call, 0, 0, 0, 9, 5), Segment(SegmentMode::Dwell, 0, 4000),
           Segment(SegmentMode::End, 0, 0)}}},
     20,
     {
         {1, ProgramState::Running, 1, 1, 1, 20, 3},
         {5, ProgramState::Ended, 1, 2, 1, 20, 0},
     }},
};

// Keeps the test names readable where a runner lists them.
void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.name; }

// The parameter pairs a program with a step size in seconds, so a failure names both.
class ProgramTable : public ::testing::TestWithParam<std::tuple<ProgramCase, double>> {};

// The same answers whatever the step size, including steps that straddle
// segment boundaries.
TEST_P(ProgramTable, ShowsSegmentRemainingTimeAndSetPointAtEachCheckpoint) {
  const ProgramCase& program = std::get<0>(GetParam());
  const double step = std::get<1>(GetParam());
  ProgramPages pages = LoadPages(program.pages);
  ProgramExecutor executor;
  const int32_t startPage = program.pages.front().page;
  // The restore set-point of 33 is no case's start value and no other checkpoint's set-point, so
  // seeing it proves that the Reset end type put it there.
  ASSERT_TRUE(executor.Start(pages, startPage, program.startSv, 33).ok);

  double now = 0;
  for (const Checkpoint& expected : program.checkpoints) {
    // Whole steps run while they fit, then the rest is advanced in one shorter step. With 7.3 s
    // steps and a checkpoint at 30 s, four steps reach 29.2 s and the last one is 0.8 s. A
    // checkpoint at 0 s gets an Advance of zero, which must change nothing.
    while (now + step <= expected.time) {
      executor.Advance(pages, step);
      now += step;
    }
    executor.Advance(pages, expected.time - now);
    // Taking the exact time keeps rounding in the summed steps from carrying over to the next
    // checkpoint.
    now = expected.time;

    SCOPED_TRACE("t=" + std::to_string(expected.time));
    EXPECT_EQ(executor.State(), expected.state);
    EXPECT_EQ(executor.CurrentPage(), expected.page);
    EXPECT_EQ(executor.SegmentIndex(), expected.segment);
    EXPECT_EQ(executor.Cycle(), expected.cycle);
    EXPECT_NEAR(executor.Sv(), expected.sv, 1e-6);
    EXPECT_NEAR(executor.RemainingSeconds(pages), expected.remaining, 1e-6);
    // The program number stays the page that was started, even while a called page runs or after
    // the end.
    EXPECT_EQ(executor.ProgramNumber(), startPage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramTable,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0.1, 7.3)),
    [](const ::testing::TestParamInfo<ProgramTable::ParamType>& info) {
      // Test names must be unique and free of spaces and punctuation, so the step size becomes a
      // word instead of a number.
      return std::get<0>(info.param).name + (std::get<1>(info.param) < 1 ? "_FineSteps" : "_CoarseSteps");
    });

// Remaining time is worked out from the pages rather than counted down, so
// check that it agrees with the clock at every second of the whole run.
TEST(ProgramExecutor, RemainingTimeFallsOneSecondPerSecondThroughTheDemo) {
  ProgramPages pages = LoadPages(DemoPages());
  ProgramExecutor executor;
  ASSERT_TRUE(executor.Start(pages, 1, 25, 25).ok);
  // The check comes before each Advance, so t = 0 tests the full 2135 s and the last Advance lands
  // exactly on the end.
  for (int t = 0; t < kDemoSeconds; ++t) {
    ASSERT_NEAR(executor.RemainingSeconds(pages), kDemoSeconds - t, 1e-6) << "t=" << t;
    executor.Advance(pages, 1);
  }
  EXPECT_EQ(executor.State(), ProgramState::Ended);
}

TEST(ProgramExecutor, EventOutputAndHoldingFollowTheSegment) {
  ProgramPages pages = LoadPages({{1,
                                   {Segment(SegmentMode::Dwell, 0, 10000, 1),
                                    Segment(SegmentMode::RampTime, 30, 10000, 0),
                                    Segment(SegmentMode::End, 0, 0, 1)},
                                   1,
                                   EndType::Hold}});
  // The three looks fall at 5 s in the dwell, 15 s in the ramp and 25 s, past the end at 20 s. The
  // End segment carries event output 1 so that the last look can show it is not applied.
  ProgramExecutor executor;
  ASSERT_TRUE(executor.Start(pages, 1, 20, 20).ok);
  executor.Advance(pages, 5);
  EXPECT_TRUE(executor.EventOutput());
  EXPECT_TRUE(executor.Holding(pages));
  executor.Advance(pages, 10);
  EXPECT_FALSE(executor.EventOutput());
  EXPECT_FALSE(executor.Holding(pages));
  executor.Advance(pages, 10);
  EXPECT_EQ(executor.State(), ProgramState::Ended);
  EXPECT_FALSE(executor.EventOutput()) << "an ended program runs no segment, so no event shows";
  EXPECT_TRUE(executor.Holding(pages)) << "end type Hold";
}

TEST(ProgramExecutor, StopFreezesTheSetPointMidRamp) {
  ProgramPages pages = LoadPages(DemoPages());
  ProgramExecutor executor;
  ASSERT_TRUE(executor.Start(pages, 1, 25, 25).ok);
  executor.Advance(pages, 30);
  executor.Stop();
  // Without the stop, these 600 s would carry the program into the sub-page.
  executor.Advance(pages, 600);
  EXPECT_EQ(executor.State(), ProgramState::Stopped);
  EXPECT_NEAR(executor.Sv(), 27.5, 1e-9);
  EXPECT_EQ(executor.SegmentIndex(), 0);
  EXPECT_EQ(executor.RemainingSeconds(pages), 0);
}

TEST(ProgramExecutor, RefusesEmptyAndUnknownPages) {
  ProgramPages pages = LoadPages(DemoPages());
  ProgramExecutor executor;
  // Page 3 is a valid number but was never loaded, while 0 and 11 lie outside 1 to 10. The state
  // must still be Idle afterwards, so a refused start leaves no trace.
  EXPECT_FALSE(executor.Start(pages, 3, 25, 25).ok);
  EXPECT_FALSE(executor.Start(pages, 0, 25, 25).ok);
  EXPECT_FALSE(executor.Start(pages, 11, 25, 25).ok);
  EXPECT_EQ(executor.State(), ProgramState::Idle);
  pages.ClearAll();
  EXPECT_FALSE(executor.Start(pages, 1, 25, 25).ok);
}

TEST(ProgramExecutor, PageCallingItselfStopsAtTheNestingLimit) {
  ProgramPages pages = LoadPages(
      {{1, {Segment(SegmentMode::Dwell, 0, 1000), Segment(SegmentMode::Call, 0, 0, 0, 1, 1)}}});
  ProgramExecutor executor;
  ASSERT_TRUE(executor.Start(pages, 1, 25, 25).ok);
  // One second per level: the fourth level's Call is refused.
  EXPECT_NEAR(executor.RemainingSeconds(pages), kMaxPageNesting, 1e-9);
  // One second more than the four levels last, so the run passes the refused call. The page is
  // still 1 afterwards because a fault keeps the position.
  executor.Advance(pages, kMaxPageNesting + 1);
  EXPECT_EQ(executor.State(), ProgramState::Faulted);
  EXPECT_EQ(executor.CurrentPage(), 1);
}

TEST(ProgramExecutor, PageWithoutEndRunsToItsLastSlot) {
  // Fills all slots with one-second dwells and no End, so only the page's length can finish the
  // program: 15.5 s is in the last slot, index 15, and 16.5 s is past it.
  std::vector<TemperatureProgramCommand> dwells(kSlotsPerPage, Segment(SegmentMode::Dwell, 0, 1000));
  ProgramPages pages = LoadPages({{1, dwells}});
  ProgramExecutor executor;
  ASSERT_TRUE(executor.Start(pages, 1, 25, 25).ok);
  EXPECT_NEAR(executor.RemainingSeconds(pages), kSlotsPerPage, 1e-9);
  executor.Advance(pages, kSlotsPerPage - 0.5);
  EXPECT_EQ(executor.SegmentIndex(), kSlotsPerPage - 1);
  executor.Advance(pages, 1);
  EXPECT_EQ(executor.State(), ProgramState::Ended);
}

}  // namespace
}  // namespace sim
