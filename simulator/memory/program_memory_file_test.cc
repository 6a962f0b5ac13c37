/*
 * Checks that a program memory survives the trip to text and back, and that damaged documents and
 * files are refused with a message that says what is wrong. Plant() is the shared sample: the
 * round-trip tests compare what was read with it through ExpectSame, and the refusal test damages
 * its text, largely through Edited(). The fixture repeats the round trip with real files in a
 * temporary directory and provokes one failure each in parsing, reading and writing.
 */
#include "simulator/memory/program_memory_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "simulator/memory/file_store.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Unit 1 is served although Plant() gives it no pages, and 9 is left out so that a document naming
// it can be refused.
const std::vector<int32_t> kServed = {1, 3, 4};

// Takes the page number first, where testpages::PageOf wants it after the segments.
protocol::Page MemoryPage(int32_t number, const std::vector<TemperatureProgramCommand>& segments,
                          int32_t cycles, int32_t first, int32_t endType) {
  return testpages::PageOf(segments, number, cycles, first, endType);
}

// The demo's two pages in unit 3; in unit 4 a one-segment page and an
// End-first page with a slot a longer load left after it; nothing in 1.
std::vector<StoredUnit> Plant() {
  StoredUnit three{3, {MemoryPage(1, testpages::MainPage(), 1, 1, 2), MemoryPage(2, testpages::SubPage(), 1, 0, 0)}};
  // The last argument sets the segment count to 1: slot 0, the End, is the page's segment, while
  // slot 1, the ramp to 123.5 at 2.25, lies behind the count and must be kept as a left-over.
  const protocol::Page endFirst =
      testpages::PageOf({testpages::Segment(SegmentMode::End, 0, 0, 1),
                         testpages::Segment(SegmentMode::RampRate, 123.5, 2.25)},
                        9, 4, 0, 0, 1);
  StoredUnit four{4, {MemoryPage(7, {testpages::Segment(SegmentMode::Dwell, 0, 1500.5, 1)}, 9999, 1, 1), endFirst}};
  // Unit 1 is listed although it is empty, so the document gets three unit entries and parsing has
  // to give three back.
  return {StoredUnit{1, {}}, three, four};
}

// Walks all slots, not just the first segment_count, so a lost left-over shows up. Numbers are
// compared exactly, so the text must carry enough digits to restore them. The ASSERT lines guard
// the indexing after them, but they leave only this function: the calling test carries on.
void ExpectSame(const std::vector<StoredUnit>& a, const std::vector<StoredUnit>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t u = 0; u < a.size(); ++u) {
    EXPECT_EQ(a[u].unitId, b[u].unitId);
    ASSERT_EQ(a[u].pages.size(), b[u].pages.size());
    for (size_t p = 0; p < a[u].pages.size(); ++p) {
      const protocol::Page& x = a[u].pages[p];
      const protocol::Page& y = b[u].pages[p];
      EXPECT_EQ(x.page, y.page);
      EXPECT_EQ(x.cycle_count, y.cycle_count);
      EXPECT_EQ(x.is_first_page, y.is_first_page);
      EXPECT_EQ(x.end_type, y.end_type);
      ASSERT_EQ(x.segment_count, y.segment_count);
      for (size_t s = 0; s < x.slots.size(); ++s) {
        EXPECT_EQ(x.slots[s].mode, y.slots[s].mode);
        EXPECT_EQ(x.slots[s].target, y.slots[s].target);
        EXPECT_EQ(x.slots[s].parameter, y.slots[s].parameter);
        EXPECT_EQ(x.slots[s].event_output, y.slots[s].event_output);
        EXPECT_EQ(x.slots[s].call_program, y.slots[s].call_program);
        EXPECT_EQ(x.slots[s].call_cycles, y.slots[s].call_cycles);
      }
    }
  }
}

TEST(ProgramMemory, RoundTripsEveryFieldAndWritesTheSameTextAgain) {
  const std::string text = FormatProgramMemory(Plant());
  std::vector<StoredUnit> parsed;
  std::string error;
  ASSERT_TRUE(ParseProgramMemory(text, kServed, &parsed, &error)) << error;
  ExpectSame(parsed, Plant());
  EXPECT_EQ(FormatProgramMemory(parsed), text);
  EXPECT_NE(text.find("\"version\": 2"), std::string::npos) << text;
}

// Replaces the first occurrence of from in the document of Plant().
std::string Edited(const std::string& from, const std::string& to) {
  std::string text = FormatProgramMemory(Plant());
  const size_t at = text.find(from);
  // ASSERT_NE would need a function returning void. If from is not found the text comes back
  // unedited and still parses, so the refusal case fails as well instead of passing by accident.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ProgramMemory, RefusesEveryKindOfBadDocumentWithOneLineSayingWhat) {
  const std::string whole = FormatProgramMemory(Plant());
  // Page 9 has one segment and one left-over slot, so these bring it to 1 + 15 + 1 = 17 slots, one
  // more than fits. The comma after the last entry joins them to the slot already in the list.
  std::string fifteenEmptySlots;
  for (int i = 0; i < 15; ++i) {
    fifteenEmptySlots +=
        "{\"mode\": 0, \"target\": 0, \"parameter\": 0, \"event_output\": 0, \"call_program\": 0, "
        "\"call_cycles\": 0},";
  }
  // The first match decides which page an edit hits: "event_output": 1 first occurs in segment 0
  // of unit 3's page 1. The left-over edit includes the line break after the bracket, which leads
  // it to page 9, whose list has an entry. The expected texts are fragments that may stand
  // anywhere in the error.
  const struct {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"empty", "", "not a JSON document"},
      {"cut short", whole.substr(0, whole.rfind("\"left_over\"")), "unexpected end of input"},
      {"not an object", "[1, 2]", "document: expected an object"},
      {"another format", Edited("controller-sim program memory", "something else"),
       "not a controller-sim program memory file"},
      {"another version", Edited("\"version\": 2", "\"version\": 3"), "version 3 is not a version"},
      {"unit not served", Edited("\"unit\": 4", "\"unit\": 9"), "unit 9 is not served"},
      {"unit twice", Edited("\"unit\": 4", "\"unit\": 3"), "unit 3 appears twice"},
      {"page twice", Edited("\"page\": 2", "\"page\": 1"), "unit 3: page 1 appears twice"},
      {"page outside 1..10", Edited("\"page\": 7", "\"page\": 11"), "unit 4, page 11: refused: page outside"},
      {"cycles refused", Edited("\"cycle_count\": 9999", "\"cycle_count\": 0"),
       "unit 4, page 7: refused: cycleCount outside 1..9999"},
      {"segment refused", Edited("\"event_output\": 1", "\"event_output\": 2"),
       "unit 3, page 1: refused: segment 0: event_output must be 0 or 1"},
      {"left-over slot refused", Edited("\"parameter\": 2.25", "\"parameter\": -1"),
       "unit 4, page 9: left-over slots refused: segment 1: ramp rate must be above 0"},
      {"more slots than a page holds", Edited("\"left_over\": [\n", "\"left_over\": [" + fifteenEmptySlots),
       "unit 4, page 9: 17 slots, a page holds 16"},
      {"version 1 has no left-over slots", Edited("\"version\": 2", "\"version\": 1"),
       "unit 3, page entry 1: unknown key \"left_over\""},
      {"no segments", FormatProgramMemory({StoredUnit{1, {MemoryPage(5, {}, 1, 1, 0)}}}), "unit 1, page 5: no segments"},
      {"unknown key", Edited("\"unit\": 4", "\"unit\": 4, \"colour\": 1"), "unit entry 3: unknown key \"colour\""},
      {"misspelt key", Edited("\"end_type\"", "\"endtype\""), "\"end_type\" is missing"},
      {"text for a number", Edited("\"page\": 7", "\"page\": \"7\""), "\"page\" must be an integer"},
      {"fraction for an integer", Edited("\"cycle_count\": 9999", "\"cycle_count\": 1.5"),
       "\"cycle_count\" must be an integer"},
  };
  for (const auto& c : cases) {
    // Starts filled, so that the check for an empty result shows that the parser cleared it.
    std::vector<StoredUnit> parsed = Plant();
    std::string error;
    EXPECT_FALSE(ParseProgramMemory(c.text, kServed, &parsed, &error)) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(parsed.empty()) << c.name << ": nothing of a refused file is kept";
  }
}

// Gives a test its own directory, named after the test, so that tests running side by side do not
// share a file.
class ProgramMemoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("program_memory_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that ended before TearDown may have left, since one test relies on the
    // file being missing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "memory.json").u8string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(ProgramMemoryFile, WrittenFileReadsBackAndAMissingOneIsAnEmptyMemory) {
  // Filled beforehand: a missing file has to empty the vector, not merely leave it alone.
  std::vector<StoredUnit> units = Plant();
  std::string error;
  ASSERT_TRUE(ReadProgramMemoryFile(path_, kServed, &units, &error)) << error;
  EXPECT_TRUE(units.empty());

  ASSERT_TRUE(WriteProgramMemoryFile(path_, Plant(), &error)) << error;
  ASSERT_TRUE(ReadProgramMemoryFile(path_, kServed, &units, &error)) << error;
  ExpectSame(units, Plant());
}

TEST_F(ProgramMemoryFile, EveryErrorNamesTheFile) {
  std::string error;
  // Stored directly, because WriteProgramMemoryFile takes units and could not produce a document
  // that stops after its first key.
  ASSERT_TRUE(ReplaceFileDurably(path_, "{\"format\":", &error)) << error;
  std::vector<StoredUnit> units;
  EXPECT_FALSE(ReadProgramMemoryFile(path_, kServed, &units, &error));
  // Searching backwards from position 0 can match only at the start, so the path must open the
  // message.
  EXPECT_EQ(error.rfind(path_ + ": not a JSON document", 0), 0u) << error;

  // The directory itself stands in for a file that exists but cannot be read as one.
  EXPECT_FALSE(ReadProgramMemoryFile(dir_.u8string(), kServed, &units, &error));
  EXPECT_EQ(error.rfind(dir_.u8string() + ": cannot be read", 0), 0u) << error;

  // The parent directory does not exist, so this also pins down that writing does not create it.
  const std::string nowhere = (dir_ / "missing" / "memory.json").u8string();
  EXPECT_FALSE(WriteProgramMemoryFile(nowhere, Plant(), &error));
  EXPECT_EQ(error.rfind(nowhere + ": cannot be stored", 0), 0u) << error;
}

}  // namespace
}  // namespace sim
