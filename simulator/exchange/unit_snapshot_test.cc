#include "simulator/exchange/unit_snapshot.h"

#include <gtest/gtest.h>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

// A trend point is the plant's sample of that second, as a Modbus read
// would show it: values narrowed to binary32, the mode -1 unless a program
// runs (status bit 0).
TEST(TrendPointOf, TakesThePlantsSample) {
  SecondSample sample;
  sample.second = 77;
  sample.unit = 3;
  sample.pv = 47.1777;
  sample.sv = 50.1;
  sample.op = 46.128105163574;
  sample.page = 2;
  sample.segment = 5;
  sample.mode = 3;
  for (const int status : {0x1, 0x9, 0x0, 0x4, 0x10}) {
    sample.status = status;
    const TrendPoint point = TrendPointOf(sample);
    const bool running = (status & 1) != 0;
    EXPECT_EQ(77, point.t);
    EXPECT_EQ(static_cast<float>(sample.pv), point.pv);
    EXPECT_EQ(50.1f, point.sv);
    EXPECT_NE(50.1, static_cast<double>(point.sv)) << "narrowed as register 12 holds it";
    EXPECT_EQ(static_cast<float>(sample.op), point.op);
    EXPECT_EQ(2, point.page);
    EXPECT_EQ(5, point.segment);
    EXPECT_EQ(running ? 3 : -1, point.mode) << "status " << status;
    EXPECT_EQ(running, point.running) << "status " << status;
  }
}

// The panel's pages of a unit are the pages it holds as loaded: page 3,
// reloaded with End first, took the load and is no longer among them.
TEST(UnitPagesOf, ShowsTheLoadedPagesOnly) {
  ControllerUnit unit(3);
  ASSERT_TRUE(unit.RestorePage(testpages::PageOf(testpages::SubPage(), 1, 1, 1, 2)).ok);
  ASSERT_TRUE(unit.RestorePage(testpages::PageOf(testpages::SubPage(), 3, 1, 1, 2)).ok);
  ASSERT_EQ(2u, UnitPagesOf(unit).pages.size());
  ASSERT_TRUE(unit.RestorePage(
      testpages::PageOf({testpages::Segment(protocol::SegmentMode::End, 0, 0)}, 3, 1, 1, 2)).ok);
  const UnitPages shown = UnitPagesOf(unit);
  EXPECT_EQ(3, shown.unit);
  ASSERT_EQ(1u, shown.pages.size());
  EXPECT_EQ(1, shown.pages[0].page);
  EXPECT_EQ(4, shown.pages[0].segment_count);
}

}  // namespace
}  // namespace sim
