// The plant's one sample per unit and whole second: what the trace writes
// and what the second observer (the front panel's trend) gets are the same
// samples, and they are the units' state at that second.
#include "simulator/plant/plant.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

std::string RowOf(const SecondSample& s) {
  char row[160];
  std::snprintf(row, sizeof row, "%lld,%d,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,%d", static_cast<long long>(s.second),
                s.unit, s.pv, s.sv, s.op, s.program, s.page, s.segment, s.mode, s.cycle, s.status);
  return row;
}

class PlantSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() /
             ("plant_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv"))
                .string();
    std::string error;
    ASSERT_TRUE(trace_->Open(path_, 1, {4, 2}, &error)) << error;
  }
  void TearDown() override {
    trace_.reset();  // closes the file: Windows removes no file that is open
    fs::remove(path_);
  }

  std::vector<std::string> TraceRows() {
    trace_->Flush();
    std::ifstream in(path_);
    std::vector<std::string> rows;
    std::string line;
    for (int header = 0; header < 2 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
  }

  std::string path_;
  std::optional<TraceWriter> trace_{std::in_place};
};

TEST_F(PlantSamples, TraceAndObserverGetTheSameSampleOfEachSecond) {
  Plant plant({4, 2}, 0.0, &*trace_);
  ASSERT_EQ(2u, plant.LastSecond().size());
  EXPECT_EQ(0, plant.LastSecond()[0].second);
  EXPECT_EQ(4, plant.LastSecond()[0].unit);
  EXPECT_EQ(2, plant.LastSecond()[1].unit);
  std::vector<SecondSample> seen = plant.LastSecond();

  // Unit 2 runs the demo program, unit 4 holds 60 ℃: the samples move.
  ControllerModel& two = plant.Find(2)->Model();
  ASSERT_TRUE(two.LoadPage(testpages::PageOf(testpages::MainPage(), 1, 1, 1, 2)).ok);
  ASSERT_TRUE(two.LoadPage(testpages::PageOf(testpages::SubPage(), 2, 1, 0, 2)).ok);
  ASSERT_TRUE(two.StartProgram(1, 1).ok);
  ASSERT_TRUE(plant.Find(4)->Model().SetPoint(60, 1).ok);

  plant.SetSecondObserver([&](const std::vector<SecondSample>& samples) {
    seen.insert(seen.end(), samples.begin(), samples.end());
  });
  plant.AdvanceTo(400.5);

  ASSERT_EQ(2u * 401, seen.size());
  const std::vector<std::string> rows = TraceRows();
  ASSERT_EQ(seen.size(), rows.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(static_cast<int64_t>(i / 2), seen[i].second) << i;
    EXPECT_EQ(i % 2 == 0 ? 4 : 2, seen[i].unit) << i;
    EXPECT_EQ(RowOf(seen[i]), rows[i]) << "trace row " << i;
  }
  EXPECT_EQ(400, plant.LastSecond()[1].second);
  EXPECT_EQ(RowOf(seen.back()), RowOf(plant.LastSecond()[1]));

  // The samples are the units' state at their second: PV moves on unit 4,
  // the program runs through segments on unit 2, and the last sample is
  // the units as they stand at second 400 (the plant is now at 400.5).
  EXPECT_NE(seen[0].pv, seen[2 * 400].pv);
  EXPECT_EQ(60.0, seen[2 * 400].sv);
  EXPECT_EQ(1, seen[2 * 400 + 1].status & 1) << "unit 2 runs";
  EXPECT_EQ(1, seen[2 * 400 + 1].program);
  EXPECT_NE(seen[2 * 10 + 1].segment, seen[2 * 250 + 1].segment);
  EXPECT_NE(0, seen[2 * 400 + 1].mode);
  EXPECT_EQ(0, seen[1].status & 1) << "second 0: nothing ran yet";
  EXPECT_EQ(0, seen[1].mode) << "no program runs: End";

  // Stepping on without passing a second samples nothing new.
  plant.SetSecondObserver([&](const std::vector<SecondSample>&) { ADD_FAILURE() << "no whole second passed"; });
  plant.AdvanceTo(400.9);
  EXPECT_EQ(400, plant.LastSecond()[0].second);
}

}  // namespace
}  // namespace sim
