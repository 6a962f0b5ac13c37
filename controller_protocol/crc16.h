// The CRC-16 that closes every RTU frame: polynomial 0xA001 (0x8005
// reflected), initial value 0xFFFF, no final XOR, sent low byte first.  Both
// sides of the wire use it: the client on its requests and the answers it
// reads, the server on the requests it reads and its answers.  No state: any
// thread may call these at any time.
#ifndef SONDEX_CONTROLLER_PROTOCOL_CRC16_H_
#define SONDEX_CONTROLLER_PROTOCOL_CRC16_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol {

constexpr size_t kCrc16Bytes = 2;

// The CRC of size bytes at data (0xFFFF for none).  data may be null when
// size is 0.
uint16_t Crc16(const uint8_t* data, size_t size);

// Appends the CRC of everything in *frame to it, low byte first.
void AppendCrc16(std::vector<uint8_t>* frame);

// True when the last two of size bytes are the CRC, low byte first, of the
// bytes before them.  False for fewer than two bytes.
bool EndsWithValidCrc16(const uint8_t* frame, size_t size);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_CRC16_H_
