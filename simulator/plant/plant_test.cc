// The plant as a whole: its one sample per unit and whole second (what the
// trace writes and what the second observer, the front panel's trend, gets
// are the same samples, the units' state at that second), units that do not
// touch each other but for the heat their neighbours pass, and the store
// that keeps program memory before a write takes effect.
#include "simulator/plant/plant.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller_protocol/register_codec.h"
#include "simulator/plant/unit_requests_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
namespace pm = protocol;
using testrequests::Command;
using testrequests::PageWords;
using testrequests::UnitRequests;
using testrequests::Words;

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

// Unit 3 of eight is driven through everything a client can do to it: the
// other seven's registers, program memory and page buffers do not move.
TEST(PlantUnits, AreIndependent) {
  Plant plant({1, 2, 3, 4, 5, 6, 7, 8}, 0, nullptr);
  UnitRequests requests(&plant);
  const auto snapshot = [&](uint8_t unit) {
    Words all = requests.ReadOk(0, pm::kLiveBlockCount, unit);
    // The raw sensor's noise follows the plant's clock, whatever the unit does.
    if (all.size() == pm::kLiveBlockCount) all[pm::kRegSensor] = all[pm::kRegSensor + 1] = 0;
    const std::vector<std::pair<uint16_t, uint16_t>> blocks = {
        {pm::kRegCmdProgram, pm::kCommandBlockCount}, {pm::kRegAutoManual, 1},
        {pm::kRegFaultCode, 1}, {pm::kRegPageBuffer, pm::kPageWords},
        {pm::ProgramMemoryPage(1), pm::kPageWords}, {pm::ProgramMemoryPage(2), pm::kPageWords}};
    for (const auto& [start, count] : blocks) {
      Words part = requests.ReadOk(start, count, unit);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  std::vector<Words> before;
  for (uint8_t unit = 1; unit <= 8; ++unit) before.push_back(snapshot(unit));

  ASSERT_EQ(requests.Write(pm::kRegPageBuffer, PageWords(testpages::MainPage(), 1, 1, 1, 2), 3), 0);
  ASSERT_EQ(requests.Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 2, 1, 0, 2), 3), 0);
  ASSERT_EQ(requests.Write(pm::kRegCmdProgram, Command(1, 1, 0, pm::CommandCode::StartProgram), 3), 0);
  ASSERT_EQ(requests.Write(pm::kRegAutoManual, {0}, 3), 0);
  plant.AdvanceTo(120);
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
  Plant plant({2, 4}, 0, nullptr);
  UnitRequests requests(&plant);
  std::vector<size_t> pagesSeen;
  bool succeed = true;
  plant.SetProgramMemoryStore(std::make_unique<RecordingStore>(&pagesSeen, &succeed));
  const auto page = PageWords(testpages::SubPage(), 3, 1, 0, 2);
  EXPECT_EQ(requests.Write(pm::kRegPageBuffer, page, 4), 0);
  EXPECT_EQ(requests.Write(pm::kRegPageBuffer + 1, {2}, 4), 0) << "stored only, no load";
  EXPECT_EQ(requests.Write(pm::kRegCmdProgram, Command(0, 1, 50, pm::CommandCode::SetPoint), 4), 0);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1}));
  succeed = false;
  EXPECT_EQ(requests.Write(pm::kRegCmdProgram, Command(0, 0, 0, pm::CommandCode::ClearAllPages), 4),
            pm::kExServerDeviceFailure);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1, 0}));
  // What could not be stored is taken back whole: the clear, the command
  // count, and a load with the page it carried.
  EXPECT_EQ(requests.ReadOk(pm::kRegLoadedPages, 1, 4), Words{0b100});
  const Words count = requests.ReadOk(pm::kRegCommandCount, 1, 4);
  EXPECT_EQ(requests.Write(pm::kRegPageBuffer, PageWords(testpages::SubPage(), 5, 1, 0, 2), 4),
            pm::kExServerDeviceFailure);
  EXPECT_EQ(requests.ReadOk(pm::kRegLoadedPages, 1, 4), Words{0b100});
  EXPECT_EQ(requests.ReadOk(pm::kRegCommandCount, 1, 4), count);
  EXPECT_EQ(pagesSeen, (std::vector<size_t>{1, 0, 2}));
}

}  // namespace
}  // namespace sim
