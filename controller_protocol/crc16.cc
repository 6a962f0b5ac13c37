#include "controller_protocol/crc16.h"

#include <array>

namespace protocol {
namespace {

// One table entry per value of the byte being folded in, so the bit loop runs
// once at compile time instead of eight times per byte on the wire.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint16_t byte = 0; byte < 256; ++byte) {
    uint16_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001U)
                            : static_cast<uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFU]);
  }
  return crc;
}

void AppendCrc16(std::vector<uint8_t>* frame) {
  const uint16_t crc = Crc16(frame->data(), frame->size());
  frame->push_back(static_cast<uint8_t>(crc & 0xFFU));
  frame->push_back(static_cast<uint8_t>(crc >> 8));
}

bool EndsWithValidCrc16(const uint8_t* frame, size_t size) {
  if (size < kCrc16Bytes) return false;
  const size_t body = size - kCrc16Bytes;
  const uint16_t crc = Crc16(frame, body);
  return frame[body] == (crc & 0xFFU) && frame[body + 1] == (crc >> 8);
}

}  // namespace protocol
