/*
 * Checks that records filled by C code hold their values at the byte offsets the C++ side expects.
 * Each test zeroes its records, has a C function fill them by field name, copies them to a byte
 * array and reads them back at literal offsets.
 */
#include "device_api/calvion_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gtest/gtest.h"

extern "C" {
// Repeated by hand from the C source: C linkage carries no parameter types, so a mismatched
// signature would still link.
void FillTelemetryFromC(TemperatureTelemetry* telemetry);
void FillSegmentsFromC(TemperatureProgramCommand* segments, int32_t count);
}

namespace {

template <typename T>
T ReadAt(const unsigned char* bytes, std::size_t offset) {
  // Copying avoids the alignment and aliasing rules a pointer cast would break.
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

TEST(CalvionApiLayoutTest, TelemetryWrittenInCReadsAtTheAgreedOffsets) {
  TemperatureTelemetry telemetry;
  // The C function sets only some fields; zeroing gives the others a defined value before the
  // copy.
  std::memset(&telemetry, 0, sizeof telemetry);
  FillTelemetryFromC(&telemetry);
  unsigned char bytes[192];
  static_assert(sizeof bytes == sizeof(TemperatureTelemetry), "record size");
  std::memcpy(bytes, &telemetry, sizeof bytes);

  EXPECT_EQ(25.5, ReadAt<double>(bytes, 0));
  EXPECT_EQ(37.5, ReadAt<double>(bytes, 32));
  EXPECT_EQ(400, ReadAt<std::int32_t>(bytes, 52));
  EXPECT_EQ(-40, ReadAt<std::int32_t>(bytes, 56));
  EXPECT_EQ(17, ReadAt<std::int32_t>(bytes, 80));
  EXPECT_EQ(1.25, ReadAt<double>(bytes, 88));
  // The three flags hold different nonzero values, so one flag in another's place shows.
  EXPECT_EQ(1, ReadAt<std::int32_t>(bytes, 112));
  EXPECT_EQ(2, ReadAt<std::int32_t>(bytes, 144));
  EXPECT_EQ(-1, ReadAt<std::int32_t>(bytes, 184));
}

TEST(CalvionApiLayoutTest, SegmentArrayWrittenInCReadsAtThirtyTwoBytesARecord) {
  TemperatureProgramCommand segments[3];
  std::memset(segments, 0, sizeof segments);
  FillSegmentsFromC(segments, 3);
  unsigned char bytes[96];
  static_assert(sizeof bytes == sizeof segments, "three records of 32 bytes");
  std::memcpy(bytes, segments, sizeof bytes);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The third record starts at byte 64, so its mode is read at 80 and must be 2.
    const std::size_t base = 32 * static_cast<std::size_t>(i);
    EXPECT_EQ(10.0 * i, ReadAt<double>(bytes, base + 0));
    EXPECT_EQ(0.5 * i, ReadAt<double>(bytes, base + 8));
    EXPECT_EQ(i, ReadAt<std::int32_t>(bytes, base + 16));
    EXPECT_EQ(100 + i, ReadAt<std::int32_t>(bytes, base + 20));
    EXPECT_EQ(200 + i, ReadAt<std::int32_t>(bytes, base + 24));
    EXPECT_EQ(300 + i, ReadAt<std::int32_t>(bytes, base + 28));
  }
}

}  // namespace
