/*
 * Checks the format names, bit counts and timings of a serial line against literal expected
 * values. The name test goes out through CharacterFormatName and back through
 * ParseCharacterFormat; the timing tests run tables of cases chosen around rounding and the 19200
 * baud limit. The device path in those cases plays no part in the results.
 */
#include "controller_protocol/serial_line.h"

#include <gtest/gtest.h>

#include <string>

namespace protocol {
namespace {

using std::chrono::microseconds;

const CharacterFormat k8E1{8, Parity::Even, 1};
const CharacterFormat k8O1{8, Parity::Odd, 1};
const CharacterFormat k8N2{8, Parity::None, 2};
const CharacterFormat k8N1{8, Parity::None, 1};

TEST(SerialCharacterFormatNames, EachKnownNameReadsBackAndNothingElseDoes) {
  for (const CharacterFormat& format : {k8E1, k8O1, k8N2, k8N1}) {
    // Starts as 7N2, which no known name spells, so a parse that returned true without writing
    // would fail the comparison below.
    CharacterFormat read{7, Parity::None, 2};
    ASSERT_TRUE(ParseCharacterFormat(CharacterFormatName(format), &read)) << CharacterFormatName(format);
    // CharacterFormat has no equality operator, so formats are compared by name, which covers all
    // three fields.
    EXPECT_EQ(CharacterFormatName(read), CharacterFormatName(format));
  }
  EXPECT_EQ(KnownCharacterFormats(), "8E1, 8O1, 8N2, 8N1");
  // Near misses: empty, lower case, unknown data bits, stop bits or parity letter, and a trailing
  // space.
  for (const char* other : {"", "8e1", "7E1", "8E2", "8N1 ", "8M1"}) {
    // Not the default 8E1, so a failed parse that reset the format would show as well.
    CharacterFormat untouched = k8O1;
    EXPECT_FALSE(ParseCharacterFormat(other, &untouched)) << other;
    EXPECT_EQ(CharacterFormatName(untouched), "8O1");
  }
}

TEST(SerialTiming, CharacterBitsFollowTheFraming) {
  EXPECT_EQ(BitsPerCharacter(k8E1), 11);
  EXPECT_EQ(BitsPerCharacter(k8O1), 11);
  EXPECT_EQ(BitsPerCharacter(k8N2), 11);
  EXPECT_EQ(BitsPerCharacter(k8N1), 10);
}

TEST(SerialTiming, SilenceIsThreeAndAHalfCharactersUpTo19200BaudAndFixedAbove) {
  struct Case {
    int32_t baud;
    CharacterFormat format;
    long long us;
  };
  // 19200 and 19201 straddle the limit: 77 bits over 38400 is 2005.2 us, rounded up to 2006, while
  // one baud more gives the fixed 1750.
  const Case cases[] = {
      {1200, k8E1, 32084},  // 38.5 bits / 1200 = 32083.3 us
      {1200, k8N1, 29167},  // 35 bits / 1200 = 29166.7 us
      {9600, k8E1, 4011},   {9600, k8N2, 4011}, {9600, k8N1, 3646},
      {19200, k8E1, 2006},  // the last rate that still counts characters
      {19201, k8E1, 1750},  {38400, k8N1, 1750}, {115200, k8E1, 1750},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SilentInterval(SerialLine{"/dev/ttyS0", c.baud, c.format}), microseconds(c.us))
        << c.baud << " baud, " << BitsPerCharacter(c.format) << " bits";
  }
}

TEST(SerialTiming, WireTimeIsBytesTimesCharacterBitsOverBaudRoundedUp) {
  struct Case {
    size_t bytes;
    int32_t baud;
    CharacterFormat format;
    long long us;
  };
  // 96 bytes of 8N1 are 960 bits, exactly 100000 us at 9600 baud, so code that always added one
  // would fail. Zero bytes must give 0 even with the rounding term.
  const Case cases[] = {
      {8, 9600, k8E1, 9167},       // a read request: 88 bits
      {8, 1200, k8E1, 73334},      // 88 bits / 1200 = 73333.3 us
      {8, 9600, k8N1, 8334},       {96, 9600, k8N1, 100000},  // exact: no rounding up
      {67, 19200, k8E1, 38386},    // a 31-register answer
      {256, 115200, k8E1, 24445},  {0, 9600, k8E1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WireTime(c.bytes, SerialLine{"/dev/ttyS0", c.baud, c.format}), microseconds(c.us))
        << c.bytes << " bytes at " << c.baud;
  }
}

}  // namespace
}  // namespace protocol
