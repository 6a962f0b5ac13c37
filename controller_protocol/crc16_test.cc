/*
 * Holds the CRC functions to known results and to the plain bitwise algorithm, so that a slip in
 * the lookup table or in the byte order shows. The fixed vectors go through computing, appending
 * and checking in turn. The remaining cases hit single table entries, or give the check frames
 * that are damaged, in the wrong byte order or too short.
 */
#include "controller_protocol/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {
namespace {

struct Vector {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t low;   // sent first
  uint8_t high;
};

// Frames whose CRC bytes other Modbus tools put on the wire, and the CRC
// catalogue's check value for "123456789".
const Vector kVectors[] = {
    {"ReadTenRegistersOfUnitOne", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},
    {"ReadOneRegisterOfUnitOne", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
    {"ReadThreeRegistersOfUnit17", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},
    {"CheckString", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
    {"Nothing", {}, 0xFF, 0xFF},
};

TEST(Crc16, KnownVectorsAppendLowByteFirst) {
  for (const Vector& v : kVectors) {
    // The first byte sent is the low half of the value: 0xC5 then 0xCD on the wire is 0xCDC5 here.
    EXPECT_EQ(Crc16(v.bytes.data(), v.bytes.size()), (v.high << 8) | v.low) << v.name;
    std::vector<uint8_t> frame = v.bytes;
    AppendCrc16(&frame);
    ASSERT_EQ(frame.size(), v.bytes.size() + kCrc16Bytes) << v.name;
    EXPECT_EQ(frame[frame.size() - 2], v.low) << v.name;
    EXPECT_EQ(frame.back(), v.high) << v.name;
    EXPECT_TRUE(EndsWithValidCrc16(frame.data(), frame.size())) << v.name;
  }
}

// Every table entry, against the polynomial applied bit by bit.
TEST(Crc16, TableAgreesWithTheBitwiseDivisionForEveryByte) {
  for (int value = 0; value < 256; ++value) {
    // The byte is folded into the low half of the initial 0xFFFF. Crc16 looks up entry 255 for
    // byte 0 and entry 0 for byte 255, so the 256 values reach 256 different entries.
    uint16_t expected = 0xFFFF ^ value;
    for (int bit = 0; bit < 8; ++bit) {
      expected = (expected & 1) != 0 ? (expected >> 1) ^ 0xA001 : expected >> 1;
    }
    const uint8_t byte = static_cast<uint8_t>(value);
    EXPECT_EQ(Crc16(&byte, 1), expected) << "byte " << value;
  }
}

TEST(Crc16, AWholeFrameFailsTheCheckWhenAnyBitChanges) {
  std::vector<uint8_t> frame = {0x01, 0x10, 0x00, 0xC8, 0x00, 0x05, 0x0A};
  AppendCrc16(&frame);
  ASSERT_TRUE(EndsWithValidCrc16(frame.data(), frame.size()));
  // The loop runs over the two CRC bytes as well, which makes 9 bytes and 72 single-bit changes.
  for (size_t i = 0; i < frame.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> damaged = frame;
      damaged[i] ^= static_cast<uint8_t>(1U << bit);
      EXPECT_FALSE(EndsWithValidCrc16(damaged.data(), damaged.size()))
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(Crc16, TheCheckRefusesHighByteFirstAndFramesTooShortToHoldACrc) {
  const std::vector<uint8_t> highFirst = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xCD, 0xC5};
  EXPECT_FALSE(EndsWithValidCrc16(highFirst.data(), highFirst.size()));
  const uint8_t one = 0xFF;
  EXPECT_FALSE(EndsWithValidCrc16(&one, 1));
  EXPECT_FALSE(EndsWithValidCrc16(nullptr, 0));
  // Two bytes are the CRC of nothing.
  const uint8_t crcOfNothing[] = {0xFF, 0xFF};
  EXPECT_TRUE(EndsWithValidCrc16(crcOfNothing, 2));
}

}  // namespace
}  // namespace protocol
