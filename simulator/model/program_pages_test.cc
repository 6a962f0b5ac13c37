/*
 * Checks that ProgramPages takes a page load whole or not at all, and that clearing returns the
 * memory to its empty state. Each row of a table of bad loads is tried against a page that already
 * holds a good program, which must come through unchanged. Two further tests follow an accepted
 * load into the slots and header, and a clear across all the pages.
 */
#include "simulator/model/program_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

using testpages::Segment;

// Compares all the slots, including those past segment_count, so a stray write behind the running
// segments shows too. The page number is left out of the comparison.
bool SamePage(const Page& a, const Page& b) {
  return std::memcmp(a.slots.data(), b.slots.data(), sizeof(a.slots)) == 0 &&
         a.cycle_count == b.cycle_count && a.is_first_page == b.is_first_page &&
         a.end_type == b.end_type && a.segment_count == b.segment_count;
}

struct BadLoad {
  std::string name;
  std::vector<TemperatureProgramCommand> segments;
  // Kept apart from segments.size() so that a row can claim a count its segments do not match,
  // such as 0 or -1 with two segments given.
  int32_t count;
  int32_t page;
  int32_t cycleCount;
  int32_t endType;
};

// Every ordered comparison with NaN is false, so a range check that only asks whether a target is
// too low or too high would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A valid segment that opens every row and differs from the demo page's first segment, a ramp. A
// load that copied while checking would have overwritten slot 0 before meeting a fault in slot 1.
const TemperatureProgramCommand kDwell = Segment(SegmentMode::Dwell, 0, 1000);
const TemperatureProgramCommand kEnd = Segment(SegmentMode::End, 0, 0);

// Each row breaks one rule and keeps the rest valid, so a refusal can only come from the rule it
// names. The bad modes are built as raw commands, with 6 and -1 written straight into the mode
// field.
const BadLoad kBadLoads[] = {
    {"ZeroCount", {kDwell, kEnd}, 0, 1, 1, 2},
    {"NegativeCount", {kDwell, kEnd}, -1, 1, 1, 2},
    {"MoreThanTheSlots", std::vector<TemperatureProgramCommand>(17, kDwell), 17, 1, 1, 2},
    {"PageZero", {kDwell, kEnd}, 2, 0, 1, 2},
    {"PageEleven", {kDwell, kEnd}, 2, 11, 1, 2},
    {"ModeSix", {kDwell, TemperatureProgramCommand{0, 0, 6, 0, 0, 0}, kEnd}, 3, 1, 1, 2},
    {"ModeMinusOne", {kDwell, TemperatureProgramCommand{0, 0, -1, 0, 0, 0}}, 2, 1, 1, 2},
    {"CallOfPageZero", {kDwell, Segment(SegmentMode::Call, 0, 0, 0, 0, 1), kEnd}, 3, 1, 1, 2},
    {"CallOfPageEleven", {kDwell, Segment(SegmentMode::Call, 0, 0, 0, 11, 1), kEnd}, 3, 1, 1, 2},
    {"CallNoTimes", {kDwell, Segment(SegmentMode::Call, 0, 0, 0, 2, 0), kEnd}, 3, 1, 1, 2},
    {"RampRateOfZero", {kDwell, Segment(SegmentMode::RampRate, 50, 0), kEnd}, 3, 1, 1, 2},
    {"NegativeDwell", {kDwell, Segment(SegmentMode::Dwell, 0, -5), kEnd}, 3, 1, 1, 2},
    {"TargetAboveRange", {kDwell, Segment(SegmentMode::Step, 401, 0), kEnd}, 3, 1, 1, 2},
    {"TargetNotANumber", {kDwell, Segment(SegmentMode::RampTime, kNaN, 1000), kEnd}, 3, 1, 1, 2},
    {"NoCycles", {kDwell, kEnd}, 2, 1, 0, 2},
    {"EndTypeThree", {kDwell, kEnd}, 2, 1, 1, 3},
    {"EventOutputTwo", {kDwell, Segment(SegmentMode::Dwell, 0, 1000, 2), kEnd}, 3, 1, 1, 2},
    {"EventOutputNegative", {kDwell, Segment(SegmentMode::Step, 50, 0, -1), kEnd}, 3, 1, 1, 2},
};

// Keeps the test names readable where a runner lists them.
void PrintTo(const BadLoad& load, std::ostream* out) { *out << load.name; }

class RefusedLoad : public ::testing::TestWithParam<BadLoad> {};

// A refused load must leave every page as it was: the last segment of the
// bad load is the faulty one, so a load that writes as it checks would show.
TEST_P(RefusedLoad, ReturnsFailureAndLeavesThePagesUntouched) {
  const BadLoad& bad = GetParam();
  ProgramPages pages;
  std::vector<TemperatureProgramCommand> before = testpages::MainPage();
  ASSERT_TRUE(pages.Load(testpages::PageOf(before, 1, 1, 1, 2)).ok);
  // This has to be a copy: At returns a reference into the live memory, and comparing through that
  // would compare the page with itself.
  const Page original = pages.At(1);

  // The first-page flag is a valid 1 here, so it cannot be what causes the refusal.
  const Outcome outcome =
      pages.Load(testpages::PageOf(bad.segments, bad.page, bad.cycleCount, 1, bad.endType, bad.count));
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.reason.empty());
  EXPECT_TRUE(SamePage(pages.At(1), original));
}

// Row names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Validation, RefusedLoad, ::testing::ValuesIn(kBadLoads),
                         [](const ::testing::TestParamInfo<BadLoad>& info) { return info.param.name; });

TEST(ProgramPages, LoadWritesTheRecordsAndTheRunParameters) {
  ProgramPages pages;
  std::vector<TemperatureProgramCommand> sub = testpages::SubPage();
  // Uses the highest page number, and 7 cycles with end type 0, which differ from the values the
  // other tests load.
  const Page load = testpages::PageOf(sub, 10, 7, 0, 0);
  ASSERT_TRUE(pages.Load(load).ok);
  const Page& page = pages.At(10);
  EXPECT_EQ(std::memcmp(page.slots.data(), load.slots.data(), 4 * sizeof(protocol::Segment)), 0);
  // Load does not write the page number; it is there because the constructor's ClearAll numbered
  // the pages.
  EXPECT_EQ(page.page, 10);
  EXPECT_EQ(page.cycle_count, 7);
  EXPECT_EQ(page.end_type, static_cast<int32_t>(EndType::Hold));
  EXPECT_TRUE(protocol::Loaded(page));

  // A page filled to its last slot, with no End, is accepted; one segment more is the refused
  // MoreThanTheSlots row.
  std::vector<TemperatureProgramCommand> full(kSlotsPerPage, kDwell);
  EXPECT_TRUE(pages.Load(testpages::PageOf(full, 3, 1, 1, 2)).ok);
}

TEST(ProgramPages, ClearAllEmptiesEveryPage) {
  ProgramPages pages;
  std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  // On page 2 the demo's main page becomes a page that calls itself. Load accepts that, since
  // nesting is only limited when a program runs.
  for (int32_t page = 1; page <= kPageCount; ++page) {
    ASSERT_TRUE(pages.Load(testpages::PageOf(main, page, 1, 1, 2)).ok);
  }
  pages.ClearAll();
  for (int32_t page = 1; page <= kPageCount; ++page) {
    EXPECT_FALSE(protocol::Loaded(pages.At(page))) << "page " << page;
    EXPECT_EQ(pages.At(page).slots[0].mode, 0);
    EXPECT_EQ(pages.At(page).segment_count, 0);
    // ClearAll overwrites each page with a blank one and then has to write its number back.
    EXPECT_EQ(pages.At(page).page, page) << "program memory shows each page under its number";
  }
}

}  // namespace
}  // namespace sim
