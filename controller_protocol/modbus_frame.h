// Modbus TCP framing: the 7-byte MBAP header and the PDU behind it.  The
// reader assembles whole frames from whatever pieces a socket delivers, turns
// each into a typed request and says when the stream can no longer be
// trusted; the encoders build answers.  No I/O and no threads: one reader per
// connection, owned by it.
#ifndef SONDEX_CONTROLLER_PROTOCOL_MODBUS_FRAME_H_
#define SONDEX_CONTROLLER_PROTOCOL_MODBUS_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace protocol {

constexpr size_t kMbapHeaderBytes = 7;  // transaction id, protocol id, length, unit id

// Function 3.  count is as the request states it: the handler decides
// whether it is in range.
struct ReadHoldingRegisters {
  uint16_t address = 0;
  uint16_t count = 0;
};

// Function 6.
struct WriteSingleRegister {
  uint16_t address = 0;
  uint16_t value = 0;
};

// Function 16.  quantity is as the request states it; values holds the
// registers when the byte count is twice the quantity, else it is empty, so
// a request whose counts disagree has values.size() != quantity.
struct WriteMultipleRegisters {
  uint16_t address = 0;
  uint16_t quantity = 0;
  std::vector<uint16_t> values;
};

// Any other function code, whatever its body; Request::function holds it.
struct UnknownFunction {};

using RequestBody =
    std::variant<ReadHoldingRegisters, WriteSingleRegister, WriteMultipleRegisters, UnknownFunction>;

struct Request {
  uint16_t transactionId = 0;
  uint8_t unitId = 0;
  uint8_t function = 0;  // the code on the wire, for the answer's header
  RequestBody body;
};

enum class ReadStatus {
  NeedMore,   // no whole frame yet
  Frame,      // *request holds the next frame
  Malformed,  // the stream is broken: close the connection, nothing after it counts
};

// What makes a frame malformed: a protocol id other than 0, a length field
// outside 2..254, or a body that does not have the size its function gives
// (3 and 6: 4 bytes; 16: 5 bytes plus the byte count it states).  Only the
// reader looks at sizes: a Frame's body always has the size its function
// gives.  A function the controller does not know is not malformed: it comes
// out as UnknownFunction.
class FrameReader {
 public:
  // Copies size bytes behind what is buffered.
  void Append(const uint8_t* data, size_t size);
  // Takes the next whole frame out of the buffer.  Once it returned
  // Malformed it returns Malformed for good.
  ReadStatus Next(Request* request);
  // Bytes received and not yet taken as a frame.
  size_t Pending() const { return buffer_.size() - start_; }
  // The whole frame (header included) the last Next took as a Frame, for a
  // traffic log; valid until the next Append.  Size 0 before the first.
  const uint8_t* LastFrame() const { return buffer_.data() + start_ - lastFrameBytes_; }
  size_t LastFrameSize() const { return lastFrameBytes_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t lastFrameBytes_ = 0;
  bool broken_ = false;
};

// Whole frames, header included, for the request's transaction and unit id.
std::vector<uint8_t> EncodeAnswer(const Request& request, const std::vector<uint8_t>& pdu);
std::vector<uint8_t> EncodeException(const Request& request, uint8_t code);

// Big-endian 16-bit helpers for PDU bodies.
inline uint16_t ReadBe16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline void AppendBe16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// The MBAP header, as both sides read and write it.  length counts the
// bytes behind it: the unit id and the PDU.
struct MbapHeader {
  uint16_t transactionId = 0;
  uint16_t protocolId = 0;
  uint16_t length = 0;
  uint8_t unitId = 0;
};

// Reads kMbapHeaderBytes bytes.
MbapHeader DecodeMbap(const uint8_t* bytes);
// Appends a header for a PDU of pduBytes bytes, protocol id 0.
void AppendMbap(std::vector<uint8_t>* out, uint16_t transactionId, uint8_t unitId, size_t pduBytes);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_MODBUS_FRAME_H_
