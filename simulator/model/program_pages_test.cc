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

bool SamePage(const ProgramPage& a, const ProgramPage& b) {
  return std::memcmp(a.slots.data(), b.slots.data(), sizeof(a.slots)) == 0 &&
         a.cycleCount == b.cycleCount && a.isFirstPage == b.isFirstPage && a.endType == b.endType;
}

struct BadLoad {
  std::string name;
  std::vector<TemperatureProgramCommand> segments;  // empty: pass a null pointer
  int32_t count;
  int32_t page;
  int32_t cycleCount;
  int32_t endType;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const TemperatureProgramCommand kDwell = Segment(SegmentMode::Dwell, 0, 1000);
const TemperatureProgramCommand kEnd = Segment(SegmentMode::End, 0, 0);

const BadLoad kBadLoads[] = {
    {"NullRecords", {}, 2, 1, 1, 2},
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
  ASSERT_TRUE(pages.Load(PageLoad{before.data(), 8, 1, 1, 1, 2}).ok);
  const ProgramPage original = pages.Page(1);

  const Outcome outcome = pages.Load(PageLoad{bad.segments.empty() ? nullptr : bad.segments.data(),
                                              bad.count, bad.page, bad.cycleCount, 1, bad.endType});
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.reason.empty());
  EXPECT_TRUE(SamePage(pages.Page(1), original));
}

INSTANTIATE_TEST_SUITE_P(Validation, RefusedLoad, ::testing::ValuesIn(kBadLoads),
                         [](const ::testing::TestParamInfo<BadLoad>& info) { return info.param.name; });

TEST(ProgramPages, LoadWritesTheRecordsAndTheRunParameters) {
  ProgramPages pages;
  std::vector<TemperatureProgramCommand> sub = testpages::SubPage();
  ASSERT_TRUE(pages.Load(PageLoad{sub.data(), 4, 10, 7, 0, 0}).ok);
  const ProgramPage& page = pages.Page(10);
  EXPECT_EQ(std::memcmp(page.slots.data(), sub.data(), 4 * sizeof(TemperatureProgramCommand)), 0);
  EXPECT_EQ(page.cycleCount, 7);
  EXPECT_EQ(page.endType, EndType::Hold);
  EXPECT_TRUE(page.Loaded());

  std::vector<TemperatureProgramCommand> full(kSlotsPerPage, kDwell);
  EXPECT_TRUE(pages.Load(PageLoad{full.data(), kSlotsPerPage, 3, 1, 1, 2}).ok);
}

TEST(ProgramPages, ClearAllEmptiesEveryPage) {
  ProgramPages pages;
  std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  for (int32_t page = 1; page <= kPageCount; ++page) {
    ASSERT_TRUE(pages.Load(PageLoad{main.data(), 8, page, 1, 1, 2}).ok);
  }
  pages.ClearAll();
  for (int32_t page = 1; page <= kPageCount; ++page) {
    EXPECT_FALSE(pages.Page(page).Loaded()) << "page " << page;
    EXPECT_EQ(pages.Page(page).slots[0].mode, 0);
  }
}

}  // namespace
}  // namespace sim
