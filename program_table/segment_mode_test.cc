/*
 * Fixes the link between mode numbers and names from both sides: plain integers go through
 * SegmentModeName, and the enumerators are cast back to their numbers. Renumbering SegmentMode
 * breaks both tests.
 */
#include "program_table/segment_mode.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "device_api/calvion_api.h"
#include "gtest/gtest.h"

namespace {

TEST(SegmentModeNameTest, NamesTheSixCodesAndNothingElse) {
  struct NameCase {
    std::int32_t mode;
    const char* name;
  };
  // Besides the six codes, tries the neighbours 6 and -1 and both ends of the int range.
  const std::vector<NameCase> cases = {
      {0, "End(结束)"},       {1, "RampRate(升温斜率)"}, {2, "RampTime(定时升降温)"},
      {3, "Dwell(恒温)"},     {4, "Step(阶跃)"},         {5, "Call(调子程序)"},
      {6, "?"},               {7, "?"},                  {-1, "?"},
      {INT_MIN, "?"},         {INT_MAX, "?"},
  };
  for (const NameCase& c : cases) {
    // The std::string makes this compare text; two const char pointers would be compared by
    // address.
    EXPECT_EQ(std::string(c.name), SegmentModeName(c.mode)) << c.mode;
  }
}

// The codes cross the library boundary as they are.
TEST(SegmentModeTest, CodesAndTheZeroFilledRecord) {
  EXPECT_EQ(0, static_cast<std::int32_t>(SegmentMode::End));
  EXPECT_EQ(1, static_cast<std::int32_t>(SegmentMode::RampRate));
  EXPECT_EQ(2, static_cast<std::int32_t>(SegmentMode::RampTime));
  EXPECT_EQ(3, static_cast<std::int32_t>(SegmentMode::Dwell));
  EXPECT_EQ(4, static_cast<std::int32_t>(SegmentMode::Step));
  EXPECT_EQ(5, static_cast<std::int32_t>(SegmentMode::Call));

  TemperatureProgramCommand record;
  // All-zero bytes give mode 0, so a cleared record reads as End.
  std::memset(&record, 0, sizeof record);
  EXPECT_EQ(std::string("End(结束)"), SegmentModeName(record.mode));
}

}  // namespace
