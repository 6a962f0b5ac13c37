// A plant's program memory through its file and back: after any run of
// accepted loads and clears, a fresh plant restored from the file reads
// every program-memory register as the plant that wrote it.
#include "simulator/memory/plant_memory.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "controller_protocol/register_codec.h"
#include "simulator/memory/program_memory_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
namespace pm = protocol;
using Words = std::vector<uint16_t>;

const std::vector<uint8_t> kUnits = {1, 2, 5};

// Every register program memory shows, of every unit: each page's header
// and 16 slots, and the loaded-pages register made from them.
std::vector<Words> MemoryRegisters(const Plant& plant) {
  std::vector<Words> all;
  for (const auto& unit : plant.Units()) {
    for (int page = 1; page <= pm::kPageCount; ++page) {
      Words words;
      EXPECT_EQ(unit->Read(pm::ProgramMemoryPage(page), pm::kPageWords, 1, &words), 0);
      all.push_back(words);
    }
    all.push_back(Words{unit->LoadedPages()});
  }
  return all;
}

// Where two plants' program memory differs, as "unit 2 page 3 word 40: 7 != 0".
std::string Differences(const std::vector<Words>& want, const std::vector<Words>& got) {
  std::ostringstream out;
  const size_t perUnit = pm::kPageCount + 1;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    for (size_t w = 0; w < want[i].size() && w < got[i].size(); ++w) {
      if (want[i][w] == got[i][w]) continue;
      out << "unit " << int(kUnits[i / perUnit]) << " page " << (i % perUnit + 1) << " word " << w << ": "
          << got[i][w] << " != " << want[i][w] << "\n";
    }
  }
  if (want.size() != got.size()) out << "register lists differ in size\n";
  return out.str();
}

// A segment the page rules take, of any mode, its values as a client might
// send them; End slots sometimes carry an event bit or a -0.0, which
// program memory shows like any other value.
pm::Segment RandomSegment(std::mt19937* random, bool end) {
  std::uniform_int_distribution<int> mode(0, 5);
  std::uniform_real_distribution<double> celsius(0, 400);
  std::uniform_real_distribution<double> amount(0.5, 60000);
  std::uniform_int_distribution<int> bit(0, 1);
  pm::Segment s;
  s.mode = end ? 0 : mode(*random);
  switch (static_cast<pm::SegmentMode>(s.mode)) {
    case pm::SegmentMode::End:
      s.event_output = bit(*random);
      s.target = bit(*random) ? -0.0 : 0.0;
      break;
    case pm::SegmentMode::Call:
      s.call_program = std::uniform_int_distribution<int>(1, pm::kPageCount)(*random);
      s.call_cycles = std::uniform_int_distribution<int>(1, pm::kMaxCycles)(*random);
      break;
    default:
      s.target = std::round(celsius(*random) * 10) / 10;
      s.parameter = std::round(amount(*random));
      s.event_output = bit(*random);
      break;
  }
  return s;
}

// What a random run did, so that a test can say it met the cases it is for.
struct Coverage {
  int endFirstLoads = 0;
  int shorterReloads = 0;  // a load of fewer segments onto a page that held more
  int clears = 0;
};

class PlantMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plant_memory_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "memory.json").u8string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A plant as controller-sim starts it with --memory path_.
  std::unique_ptr<Plant> Started(FileCalls* calls = nullptr, std::FILE* errors = stderr) {
    auto plant = std::make_unique<Plant>(kUnits, 0, nullptr);
    std::string error;
    EXPECT_TRUE(RestorePlantMemory(path_, plant.get(), &error)) << error;
    plant->SetProgramMemoryStore(std::make_unique<ProgramMemoryFile>(path_, errors, "controller-sim: ", calls));
    return plant;
  }

  // A restart: a fresh plant restored from the file, compared with what
  // the running plant shows.
  void ExpectRestartReadsAs(const Plant& running) {
    Plant restarted(kUnits, 0, nullptr);
    std::string error;
    ASSERT_TRUE(RestorePlantMemory(path_, &restarted, &error)) << error;
    const std::string differences = Differences(MemoryRegisters(running), MemoryRegisters(restarted));
    EXPECT_TRUE(differences.empty()) << differences;
  }

  fs::path dir_;
  std::string path_;
};

ExceptionCode LoadPage(Plant* plant, uint8_t unit, const pm::Page& page) {
  return plant->Write(plant->Find(unit), pm::kRegPageBuffer, pm::EncodePageLoad(page), 1);
}

ExceptionCode ClearAllPages(Plant* plant, uint8_t unit) {
  return plant->Write(plant->Find(unit), pm::kRegCommand, {static_cast<uint16_t>(pm::CommandCode::ClearAllPages)}, 1);
}

TEST_F(PlantMemory, EveryRegisterReadsTheSameAfterARestartWhateverRanBefore) {
  Coverage seen;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    fs::remove(path_);
    std::unique_ptr<Plant> plant = Started();
    std::mt19937 random(seed);
    std::ostringstream steps;
    for (int step = 0; step < 24 && !HasFailure(); ++step) {
      const uint8_t unit = kUnits[random() % kUnits.size()];
      if (random() % 12 == 0) {
        steps << "clear unit " << int(unit) << "; ";
        ASSERT_EQ(ClearAllPages(plant.get(), unit), 0) << "seed " << seed;
        ++seen.clears;
      } else {
        pm::Page page;
        // Few pages, so that loads land on pages that hold longer ones.
        page.page = 1 + static_cast<int32_t>(random() % 3);
        page.cycle_count = 1 + static_cast<int32_t>(random() % pm::kMaxCycles);
        page.is_first_page = static_cast<int32_t>(random() % 2);
        page.end_type = static_cast<int32_t>(random() % 3);
        page.segment_count = 1 + static_cast<int32_t>(random() % pm::kSlotsPerPage);
        const bool endFirst = random() % 6 == 0;
        for (int32_t i = 0; i < page.segment_count; ++i) page.slots[i] = RandomSegment(&random, i == 0 && endFirst);
        const int32_t before = plant->Find(unit)->Model().Pages().At(page.page).segment_count;
        seen.endFirstLoads += endFirst;
        seen.shorterReloads += page.segment_count < before;
        steps << "unit " << int(unit) << " page " << page.page << " " << page.segment_count
              << (endFirst ? " End-first" : "") << "; ";
        ASSERT_EQ(LoadPage(plant.get(), unit, page), 0) << "seed " << seed;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + ", after: " + steps.str());
      ExpectRestartReadsAs(*plant);
    }
  }
  // The run must have met what the file has to keep.
  EXPECT_GT(seen.endFirstLoads, 10);
  EXPECT_GT(seen.shorterReloads, 10);
  EXPECT_GT(seen.clears, 5);
}

// The two cases a client sees lost, each alone: an End-first page (its
// header and slot) and the slots a longer load left after a shorter one.
TEST_F(PlantMemory, AnEndFirstPageAndTheSlotsALongerLoadLeftSurviveARestart) {
  std::unique_ptr<Plant> plant = Started();
  pm::Page endFirst;
  endFirst.page = 4;
  endFirst.cycle_count = 12;
  endFirst.end_type = 0;
  endFirst.segment_count = 1;
  endFirst.slots[0].event_output = 1;
  ASSERT_EQ(LoadPage(plant.get(), 2, endFirst), 0);
  pm::Page longer;
  longer.page = 6;
  longer.segment_count = 5;
  for (int32_t i = 0; i < 5; ++i) longer.slots[i] = {100.0 + i, 1000.0 * (i + 1), 3, 0, 0, 0};
  ASSERT_EQ(LoadPage(plant.get(), 5, longer), 0);
  pm::Page shorter = longer;
  shorter.segment_count = 2;
  shorter.slots[0].target = 300;
  ASSERT_EQ(LoadPage(plant.get(), 5, shorter), 0);

  Plant restarted(kUnits, 0, nullptr);
  std::string error;
  ASSERT_TRUE(RestorePlantMemory(path_, &restarted, &error)) << error;
  Words header;
  ASSERT_EQ(restarted.Find(2)->Read(pm::ProgramMemoryPage(4), 6, 1, &header), 0);
  EXPECT_EQ(header, (Words{4, 12, 0, 0, 1, 0}));
  EXPECT_EQ(restarted.Find(2)->LoadedPages(), 0) << "an End-first page is kept, not loaded";
  const pm::Page six = restarted.Find(5)->Model().Pages().At(6);
  EXPECT_EQ(six.segment_count, 2);
  EXPECT_EQ(six.slots[0].target, 300);
  EXPECT_EQ(six.slots[4].target, 104) << "left behind by the longer load";
  ExpectRestartReadsAs(*plant);
}

// A file today's version writes (version 1) loads: its pages come back as
// the loads that made them left them, and the file is written back in the
// present version.
TEST_F(PlantMemory, AVersion1FileLoadsAndIsWrittenBackInThePresentVersion) {
  // As version 1 wrote unit 2 after loading a Call page 1 and a two-segment
  // page 3.
  const char* const kVersion1 = R"({
 "format": "controller-sim program memory",
 "version": 1,
 "units": [
  {
   "unit": 1,
   "pages": []
  },
  {
   "unit": 2,
   "pages": [
    {
     "page": 1,
     "cycle_count": 3,
     "is_first_page": 1,
     "end_type": 1,
     "segments": [
      {
       "mode": 5,
       "target": 0.0,
       "parameter": 0.0,
       "event_output": 0,
       "call_program": 3,
       "call_cycles": 2
      }
     ]
    },
    {
     "page": 3,
     "cycle_count": 1,
     "is_first_page": 0,
     "end_type": 2,
     "segments": [
      {
       "mode": 1,
       "target": 150.5,
       "parameter": 5.0,
       "event_output": 1,
       "call_program": 0,
       "call_cycles": 0
      },
      {
       "mode": 3,
       "target": 0.0,
       "parameter": 60000.0,
       "event_output": 0,
       "call_program": 0,
       "call_cycles": 0
      }
     ]
    }
   ]
  },
  {
   "unit": 5,
   "pages": []
  }
 ]
}
)";
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path_, kVersion1, &error)) << error;
  std::unique_ptr<Plant> restored = Started();

  Plant loaded(kUnits, 0, nullptr);
  pm::Page call;
  call.page = 1;
  call.cycle_count = 3;
  call.is_first_page = 1;
  call.end_type = 1;
  call.segment_count = 1;
  call.slots[0] = {0, 0, 5, 0, 3, 2};
  pm::Page three;
  three.page = 3;
  three.segment_count = 2;
  three.slots[0] = {150.5, 5, 1, 1, 0, 0};
  three.slots[1] = {0, 60000, 3, 0, 0, 0};
  ASSERT_EQ(LoadPage(&loaded, 2, call), 0);
  ASSERT_EQ(LoadPage(&loaded, 2, three), 0);
  const std::string differences = Differences(MemoryRegisters(loaded), MemoryRegisters(*restored));
  EXPECT_TRUE(differences.empty()) << differences;

  std::string text;
  ASSERT_EQ(ReadWholeFile(path_, &text, &error), ReadResult::Read) << error;
  EXPECT_NE(text.find("\"version\": 2"), std::string::npos) << text;
  ExpectRestartReadsAs(loaded);
}

// A store that cannot replace the file: its rename fails, as on a full or
// read-only disk.
class RenameFails : public SystemFileCalls {
 public:
#ifdef _WIN32
  int MoveFileExW(const wchar_t*, const wchar_t*, unsigned long) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
#else
  int Rename(const char*, const char*) override {
    errno = ENOSPC;
    return -1;
  }
#endif
};

// The server's report of a store that failed: exception 04, the request
// taken back, one line on standard error naming the file, the step and the
// system's reason; and the file still holds what the last stored request
// left, which the next start loads.
TEST_F(PlantMemory, AFailedStoreIsReportedAndTheNextStartLoadsTheOldFile) {
  pm::Page page;
  page.page = 2;
  page.segment_count = 3;
  for (int32_t i = 0; i < 3; ++i) page.slots[i] = {50.0 * (i + 1), 10, 1, 0, 0, 0};
  {
    std::unique_ptr<Plant> plant = Started();
    ASSERT_EQ(LoadPage(plant.get(), 1, page), 0);
  }
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  RenameFails failing;
  std::unique_ptr<Plant> plant = Started(&failing, errors);
  const std::vector<Words> before = MemoryRegisters(*plant);
  pm::Page shorter = page;
  shorter.segment_count = 1;
  shorter.slots[0].target = 7;
  EXPECT_EQ(LoadPage(plant.get(), 1, shorter), pm::kExServerDeviceFailure);
  EXPECT_EQ(ClearAllPages(plant.get(), 5), pm::kExServerDeviceFailure);
  EXPECT_TRUE(Differences(before, MemoryRegisters(*plant)).empty()) << "taken back whole";

  std::rewind(errors);
  char line[512] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
  std::fclose(errors);
#ifdef _WIN32
  const std::string reason = "rename the temporary file: error 5";
#else
  const std::string reason = "rename the temporary file: " + std::string(std::strerror(ENOSPC));
#endif
  EXPECT_EQ(std::string(line).rfind("controller-sim: " + path_ + ": cannot be stored: " + reason, 0), 0u) << line;
  EXPECT_FALSE(fs::exists(fs::u8path(path_ + ".tmp")));
  ExpectRestartReadsAs(*plant);
}

}  // namespace
}  // namespace sim
