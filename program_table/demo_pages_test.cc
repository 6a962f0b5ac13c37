/*
 * Pins the demo pages, their load arguments and the records' memory layout to literal values. The
 * page tests hand a freshly built page to ExpectPage, which compares it field by field with a
 * table of Row, or to ExpectEndsWithItsOnlyEnd. The last test goes beneath the field names and
 * reads raw bytes through ReadAt, so a reordered or resized record fails there even when the named
 * fields still match.
 */
#include "program_table/demo_pages.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace {

// One expected record, mode first as in the builder's argument list, not in the record's own
// order.
struct Row {
  std::int32_t mode;
  double target;
  double parameter;
  std::int32_t eventOutput;
  std::int32_t callProgram;
  std::int32_t callCycles;
};

template <typename Page>
void ExpectPage(const std::vector<Row>& rows, const Page& page) {
  // A fatal check, since the loop indexes page by rows.size() and would run past a shorter page.
  ASSERT_EQ(rows.size(), page.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].mode, page[i].mode);
    EXPECT_EQ(rows[i].target, page[i].target);
    EXPECT_EQ(rows[i].parameter, page[i].parameter);
    EXPECT_EQ(rows[i].eventOutput, page[i].event_output);
    EXPECT_EQ(rows[i].callProgram, page[i].call_program);
    EXPECT_EQ(rows[i].callCycles, page[i].call_cycles);
  }
}

// Needs a page of at least one record: for an empty one, size() - 1 would wrap around.
template <typename Page>
void ExpectEndsWithItsOnlyEnd(const Page& page) {
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    EXPECT_NE(static_cast<std::int32_t>(SegmentMode::End), page[i].mode) << "early End at " << i;
  }
  EXPECT_EQ(static_cast<std::int32_t>(SegmentMode::End), page[page.size() - 1].mode);
}

// Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing rules
// matter. The caller keeps offset + sizeof(T) within the data.
template <typename T>
T ReadAt(const void* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(bytes) + offset, sizeof value);
  return value;
}

TEST(DemoPagesTest, MainPageSegments) {
  // The modes are plain numbers on purpose of the comparison: renumbering SegmentMode fails here,
  // although the builder would still compile.
  ExpectPage(
      {
          {1, 30.0, 5.0, 1, 0, 0},
          {3, 0.0, 120000.0, 1, 0, 0},
          {2, 50.0, 60000.0, 1, 0, 0},
          {3, 0.0, 120000.0, 1, 0, 0},
          {4, 72.0, 0.0, 1, 0, 0},
          {5, 0.0, 0.0, 0, 2, 3},
          {1, 25.0, 2.0, 1, 0, 0},
          {0, 0.0, 0.0, 1, 0, 0},
      },
      BuildMainProgramPage());
}

TEST(DemoPagesTest, SubPageSegments) {
  ExpectPage(
      {
          {1, 48.0, 3.0, 0, 0, 0},
          {3, 0.0, 15000.0, 0, 0, 0},
          {1, 40.0, 3.0, 0, 0, 0},
          {0, 0.0, 0.0, 0, 0, 0},
      },
      BuildSubProgramPage());
}

TEST(DemoPagesTest, EachPageEndsWithItsOnlyEnd) {
  ExpectEndsWithItsOnlyEnd(BuildMainProgramPage());
  ExpectEndsWithItsOnlyEnd(BuildSubProgramPage());
}

TEST(DemoPagesTest, MainPageCallsTheSubPageAsItIsLoaded) {
  const MainProgramPage mainPage = BuildMainProgramPage();
  // Index 5 is the sixth segment; inserting a segment ahead of the Call moves it and this index
  // with it.
  const TemperatureProgramCommand& call = mainPage[5];
  EXPECT_EQ(static_cast<std::int32_t>(SegmentMode::Call), call.mode);
  EXPECT_EQ(kSubPageLoad.programNumber, call.call_program);
  EXPECT_EQ(kSubProgramPage, call.call_program);
  EXPECT_EQ(3, call.call_cycles);
}

TEST(DemoPagesTest, LoadArguments) {
  struct LoadCase {
    const char* page;
    PageLoadParameters actual;
    PageLoadParameters expected;
  };
  const std::vector<LoadCase> cases = {
      {"main", kMainPageLoad, {1, 1, 1, 2}},
      {"sub", kSubPageLoad, {2, 1, 0, 2}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(c.expected.programNumber, c.actual.programNumber);
    EXPECT_EQ(c.expected.cycleCount, c.actual.cycleCount);
    EXPECT_EQ(c.expected.isFirstPage, c.actual.isFirstPage);
    EXPECT_EQ(c.expected.programEndType, c.actual.programEndType);
  }
  EXPECT_EQ(1, kMainProgramPage);
  EXPECT_EQ(2, kSubProgramPage);
  EXPECT_EQ(1, kStartProgramAuto);
}

// LoadProgram gets a pointer and a count; the library reads record i at byte 32 * i.
TEST(DemoPagesTest, PagesTravelAsContiguousRecords) {
  const MainProgramPage mainPage = BuildMainProgramPage();
  const SubProgramPage subPage = BuildSubProgramPage();
  // Two doubles and four 32-bit integers make 32 bytes, so 8 records take 256 and 4 take 128.
  EXPECT_EQ(256u, mainPage.size() * sizeof(TemperatureProgramCommand));
  EXPECT_EQ(128u, subPage.size() * sizeof(TemperatureProgramCommand));

  const void* mainBytes = mainPage.data();
  // Record 4 is the Step, starting at byte 128: its target is at +0 and its event output at +20,
  // byte 148. Record 5 is the Call, from byte 160, with mode at +16, called page at +24 and cycles
  // at +28. Record 6 has its parameter at +8, byte 200.
  EXPECT_EQ(72.0, ReadAt<double>(mainBytes, 4 * 32 + 0));
  EXPECT_EQ(1, ReadAt<std::int32_t>(mainBytes, 4 * 32 + 20));
  EXPECT_EQ(5, ReadAt<std::int32_t>(mainBytes, 5 * 32 + 16));
  EXPECT_EQ(2, ReadAt<std::int32_t>(mainBytes, 5 * 32 + 24));
  EXPECT_EQ(3, ReadAt<std::int32_t>(mainBytes, 5 * 32 + 28));
  EXPECT_EQ(2.0, ReadAt<double>(mainBytes, 6 * 32 + 8));

  const unsigned char zeros[32] = {};
  // Stricter than comparing fields: a target of -0.0 equals 0.0 but has its sign bit set and would
  // fail here.
  EXPECT_EQ(0, std::memcmp(zeros, &subPage[3], sizeof zeros)) << "the sub page's End is all zero bytes";
}

}  // namespace
