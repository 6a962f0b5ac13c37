/*
 * Turns a finished RTU answer into the bytes a faulty line would carry, working on a copy through
 * a fixed sequence of independent fault steps.
 */
#include "simulator/modbus/line_fault_effects.h"

#include <algorithm>

#include "controller_protocol/crc16.h"
#include "controller_protocol/modbus_pdu.h"
#include "controller_protocol/register_map.h"

namespace sim {

std::vector<uint8_t> LineAnswerBytes(const std::vector<uint8_t>& frame, const ActiveFaults& link) {
  std::vector<uint8_t> bytes = frame;
  // The steps below index the first two and the last two bytes, so a shorter frame goes out
  // unchanged.
  if (bytes.size() < protocol::kCrc16Bytes + 2) return bytes;
  if (link.On(FaultKind::Collision)) {
    const uint8_t other = static_cast<uint8_t>(bytes[0] % protocol::kMaxUnitId + 1);
    std::vector<uint8_t> second = {other, static_cast<uint8_t>(bytes[1] | 0x80),
                                   protocol::kExServerDeviceFailure};
    protocol::AppendCrc16(&second);
    // 0xFF leaves the other operand of an AND unchanged, so past the answer's end the second frame
    // shows through as it is.
    if (second.size() > bytes.size()) bytes.resize(second.size(), 0xFF);
    for (size_t i = 0; i < second.size(); ++i) bytes[i] &= second[i];
  }
  if (link.On(FaultKind::BadCrc)) {
    bytes[bytes.size() - 1] = static_cast<uint8_t>(~bytes[bytes.size() - 1]);
    bytes[bytes.size() - 2] = static_cast<uint8_t>(~bytes[bytes.size() - 2]);
  }
  if (link.On(FaultKind::LostByte)) {
    // The value counts from 1 and is clamped to the frame: 200 on a 7-byte answer gives index 6,
    // the last byte.
    const size_t lost = std::min(static_cast<size_t>(link.Value(FaultKind::LostByte)), bytes.size()) - 1;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(lost));
  }
  if (link.On(FaultKind::Noise)) {
    // Inserted last, so that the lost byte's position counts from the frame and not from the
    // noise.
    bytes.insert(bytes.begin(), static_cast<size_t>(link.Value(FaultKind::Noise)), kLineNoiseByte);
  }
  return bytes;
}

}  // namespace sim
