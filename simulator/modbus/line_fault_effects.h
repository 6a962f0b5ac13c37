// What the faults of an RTU line (the table's rtuOnly rows) do to one
// answer frame on its way out: the bytes the line then carries.  A plain
// function of its arguments: any thread.  MBAP answers never pass here.
#ifndef SONDEX_SIMULATOR_MODBUS_LINE_FAULT_EFFECTS_H_
#define SONDEX_SIMULATOR_MODBUS_LINE_FAULT_EFFECTS_H_

#include <cstdint>
#include <vector>

#include "simulator/faults/fault_kinds.h"

namespace sim {

// The byte noise puts on the line before an answer, as many as its value.
constexpr uint8_t kLineNoiseByte = 0xFF;

// frame is a whole RTU answer (unit id, PDU, CRC).  Applied in this order,
// each to what the one before left:
// - collision: a second unit (the answer's unit id + 1, 247 wraps to 1)
//   answers at once with exception 04; the line carries the AND of the two
//   frames byte by byte (a driver pulling a bit low wins), as long as the
//   longer one;
// - bad-crc: both CRC bytes inverted;
// - lost-byte N: byte N (1 = the unit id) is not sent; the last byte when
//   the frame is shorter;
// - noise N: N bytes of kLineNoiseByte before the frame.
std::vector<uint8_t> LineAnswerBytes(const std::vector<uint8_t>& frame, const ActiveFaults& link);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_LINE_FAULT_EFFECTS_H_
