/*
 * Holds the register map's markdown document and the constants of register_map.h to each other.
 * TableAfter reads a table from REGISTER_MAP_DOC, SplitRow cuts its rows into cells, and the
 * document tests compare those as text with the entries of kRegisters, kPageFields and
 * kSegmentFields in order. The other tests need no document: they check the address layout and the
 * word order of packed values.
 */
#include "controller_protocol/register_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace protocol {
namespace {

// A cell is complete only at its closing bar, so the scan starts behind the leading bar and text
// after the last bar is lost: "| 0 | U16 |" gives "0" and "U16".
std::vector<std::string> SplitRow(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      // A blank cell has no first character, and substr(npos) would throw.
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The rows of the markdown table whose header row starts with firstHeader,
// after the given heading.
std::vector<std::vector<std::string>> TableAfter(const std::string& heading,
                                                 const std::string& firstHeader) {
  std::ifstream doc(REGISTER_MAP_DOC);
  // EXPECT, since ASSERT cannot return from a function with a result. An unreadable document
  // yields no rows, which the callers' size checks catch.
  EXPECT_TRUE(doc.good()) << REGISTER_MAP_DOC;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool underHeading = false;
  bool inTable = false;
  while (std::getline(doc, line)) {
    if (!underHeading) {
      // The whole line must equal the heading, so a trailing space hides the table.
      underHeading = line == heading;
      continue;
    }
    if (!inTable) {
      if (line.rfind("| " + firstHeader + " |", 0) == 0) {
        inTable = true;
        std::getline(doc, line);  // the separator row
      }
      continue;
    }
    if (line.empty() || line[0] != '|') break;
    rows.push_back(SplitRow(line));
  }
  return rows;
}

// An enumerator without a case here comes out as "?".
const char* TypeName(RegType type) {
  switch (type) {
    case RegType::U16: return "U16";
    case RegType::I16: return "I16";
    case RegType::U32: return "U32";
    case RegType::F32: return "F32";
  }
  return "?";
}

TEST(RegisterMapDocument, FixedRegistersTableMatchesTheHeader) {
  const auto rows = TableAfter("## Fixed registers", "address");
  // The loop runs over the rows, so unequal sizes must stop the test before kRegisters is indexed
  // past its end.
  ASSERT_EQ(rows.size(), std::size(kRegisters));
  for (size_t i = 0; i < rows.size(); ++i) {
    const RegisterInfo& reg = kRegisters[i];
    ASSERT_GE(rows[i].size(), 6u);
    SCOPED_TRACE(reg.name);
    EXPECT_EQ(rows[i][0], std::to_string(reg.address));
    EXPECT_EQ(rows[i][1], TypeName(reg.type));
    EXPECT_EQ(rows[i][2], reg.unit);
    EXPECT_EQ(rows[i][3], reg.access == Access::ReadOnly ? "R" : "RW");
    EXPECT_EQ(rows[i][4], reg.name);
  }
}

// A failed ASSERT leaves only this function, so the caller still checks its next table.
void ExpectFieldTable(const std::vector<std::vector<std::string>>& rows, const FieldInfo* fields,
                      size_t count) {
  ASSERT_EQ(rows.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(fields[i].name);
    ASSERT_GE(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][0], std::to_string(fields[i].offset));
    EXPECT_EQ(rows[i][1], TypeName(fields[i].type));
    EXPECT_EQ(rows[i][2], fields[i].unit);
    EXPECT_EQ(rows[i][3], fields[i].name);
  }
}

TEST(RegisterMapDocument, PageHeaderAndSegmentTablesMatchTheHeader) {
  ExpectFieldTable(TableAfter("### Page header (buffer at 1000)", "offset"), kPageFields,
                   std::size(kPageFields));
  ExpectFieldTable(TableAfter("### Segment slot (slot s of a page at P: P + 6 + 7 × s)", "offset"),
                   kSegmentFields, std::size(kSegmentFields));
}

TEST(RegisterMap, FixedRegistersAreInAddressOrderAndDoNotOverlap) {
  for (size_t i = 1; i < std::size(kRegisters); ++i) {
    const RegisterInfo& previous = kRegisters[i - 1];
    // Gaps are allowed: after a two-word register at 10 the next may start at 12 or later.
    EXPECT_GE(kRegisters[i].address, previous.address + WordsOf(previous.type))
        << kRegisters[i].name << " overlaps " << previous.name;
  }
}

TEST(RegisterMap, LiveBlockHoldsEveryRegisterBelowTheCommands) {
  // Adds up words, not entries, so a new two-word register below kCommandBlockStart needs
  // kLiveBlockCount raised by 2.
  int words = 0;
  for (const RegisterInfo& reg : kRegisters) {
    if (reg.address < kCommandBlockStart) words += WordsOf(reg.type);
  }
  EXPECT_EQ(words, kLiveBlockCount);
}

TEST(RegisterMap, ProgramMemoryStaysClearOfTheFixedRegisters) {
  for (const RegisterInfo& reg : kRegisters) {
    EXPECT_FALSE(reg.address >= kRegPageBuffer && reg.address < kRegPageBuffer + kPageWords)
        << reg.name;
    EXPECT_FALSE(reg.address >= kRegProgramMemory &&
                 reg.address < ProgramMemoryPage(kPageCount) + kPageWords)
        << reg.name;
  }
  // Slots count from 0, and the last must end exactly where the page does, with no word spare.
  EXPECT_EQ(SlotAddress(kRegPageBuffer, kSlotsPerPage - 1) + kSegmentWords,
            kRegPageBuffer + kPageWords);
}

TEST(RegisterMap, FloatsTravelHighWordFirstAndRoundTrip) {
  uint16_t words[2] = {};
  // 50 is 1.5625 × 2^5, bits 0x42480000. 0.1f, bits 0x3DCCCCCD, is the value here whose low word
  // is not zero.
  PackF32(50.0f, words);
  EXPECT_EQ(words[0], 0x4248);
  EXPECT_EQ(words[1], 0x0000);
  PackF32(-1.5f, words);
  EXPECT_EQ(words[0], 0xBFC0);
  EXPECT_EQ(words[1], 0x0000);
  PackF32(0.1f, words);
  EXPECT_EQ(words[0], 0x3DCC);
  EXPECT_EQ(words[1], 0xCCCD);

  const float samples[] = {0.0f, -0.0f, 1.0f, 37.5f, 400.0f, 1.8e6f, 1.17549435e-38f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::infinity()};
  for (float value : samples) {
    PackF32(value, words);
    const float back = UnpackF32(words);
    // Compares bits, since == would let -0.0 come back as 0.0.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value;
  }
  // Only NaN-ness is asked for, not the same bits.
  PackF32(std::numeric_limits<float>::quiet_NaN(), words);
  EXPECT_TRUE(std::isnan(UnpackF32(words)));
}

TEST(RegisterMap, WideIntegersTravelHighWordFirst) {
  uint16_t words[2] = {};
  PackU32(0x12345678u, words);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0x5678);
  EXPECT_EQ(UnpackU32(words), 0x12345678u);
  // -40 travels in two's complement, as 0xFFD8.
  EXPECT_EQ(UnpackI16(PackI16(-40)), -40);
  EXPECT_EQ(PackI16(-1), 0xFFFF);
}

}  // namespace
}  // namespace protocol
