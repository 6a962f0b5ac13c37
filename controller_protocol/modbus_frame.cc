/*
 * Cuts a server's incoming byte stream into Modbus TCP requests and frames the answers. Append
 * collects bytes in buffer_, and each call of Next takes at most one frame from start_ onward, so
 * a caller repeats it until it stops returning Frame. A malformed frame sets broken_, after which
 * Append ignores its input and Next keeps returning Malformed. The MBAP helpers at the end also
 * serve the client's side.
 */
#include "controller_protocol/modbus_frame.h"

#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

// Checks sizes only, not addresses or quantities. An unknown function passes with any body, so it
// reaches the caller as UnknownFunction and does not break the stream.
bool BodyWellFormed(uint8_t function, const uint8_t* body, size_t size) {
  switch (function) {
    case kFnReadHoldingRegisters:
    case kFnWriteSingleRegister:
      return size == 4;
    case kFnWriteMultipleRegisters:
      // The first test must come first: it guarantees that body[4], the byte count, exists. Three
      // registers make 5 + 6 = 11 bytes.
      return size >= 5 && size == 5u + body[4];
    default:
      return true;
  }
}

// The body of a frame BodyWellFormed accepted, as its function's request.
RequestBody DecodeBody(uint8_t function, const uint8_t* body) {
  switch (function) {
    case kFnReadHoldingRegisters:
      return ReadHoldingRegisters{ReadBe16(body), ReadBe16(body + 2)};
    case kFnWriteSingleRegister:
      return WriteSingleRegister{ReadBe16(body), ReadBe16(body + 2)};
    case kFnWriteMultipleRegisters: {
      WriteMultipleRegisters write{ReadBe16(body), ReadBe16(body + 2), {}};
      const uint8_t byteCount = body[4];
      // A byte count that disagrees with the quantity, say 4 for 3 registers, leaves values empty
      // while quantity keeps what was sent. The frame itself is still delivered.
      if (byteCount == 2u * write.quantity) {
        write.values.resize(write.quantity);
        for (size_t i = 0; i < write.values.size(); ++i) write.values[i] = ReadBe16(body + 5 + 2 * i);
      }
      return write;
    }
    default:
      return UnknownFunction{};
  }
}

}  // namespace

void FrameReader::Append(const uint8_t* data, size_t size) {
  if (broken_) return;
  // Drop what was consumed before growing, so a long-lived connection keeps
  // at most one frame's worth of bytes plus what arrived behind it.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    lastFrameBytes_ = 0;
  } else if (start_ > 4096) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    lastFrameBytes_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

ReadStatus FrameReader::Next(Request* request) {
  if (broken_) return ReadStatus::Malformed;
  const size_t available = buffer_.size() - start_;
  const uint8_t* head = buffer_.data() + start_;
  // The header alone decides whether the frame can ever be whole, so a bad
  // one is refused before waiting for bytes that would never fit.
  if (available >= 6) {
    const uint16_t protocolId = ReadBe16(head + 2);
    const uint16_t length = ReadBe16(head + 4);
    if (protocolId != 0 || length < 2 || length > kMaxMbapLength) {
      broken_ = true;
      return ReadStatus::Malformed;
    }
    const size_t frameBytes = 6u + length;
    // Nothing is consumed here, so the next call looks at the same header again with more bytes
    // behind it.
    if (available < frameBytes) return ReadStatus::NeedMore;
    const uint8_t function = head[7];
    const uint8_t* body = head + 8;
    // The 8 bytes are the MBAP header and the function code. A length of at least 2 makes
    // frameBytes at least 8, so this cannot wrap below zero.
    const size_t bodyBytes = frameBytes - 8;
    if (!BodyWellFormed(function, body, bodyBytes)) {
      broken_ = true;
      return ReadStatus::Malformed;
    }
    const MbapHeader header = DecodeMbap(head);
    request->transactionId = header.transactionId;
    request->unitId = header.unitId;
    request->function = function;
    request->body = DecodeBody(function, body);
    // Consuming only moves start_; the bytes stay in buffer_ until a later Append drops them.
    start_ += frameBytes;
    lastFrameBytes_ = frameBytes;
    return ReadStatus::Frame;
  }
  return ReadStatus::NeedMore;
}

std::vector<uint8_t> EncodeAnswer(const Request& request, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  frame.reserve(kMbapHeaderBytes + pdu.size());
  AppendMbap(&frame, request.transactionId, request.unitId, pdu.size());
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

std::vector<uint8_t> EncodeException(const Request& request, uint8_t code) {
  // The set top bit marks an exception: function 3 is answered as 0x83, followed by the code.
  return EncodeAnswer(request, {static_cast<uint8_t>(request.function | 0x80), code});
}

// The caller must have at least 7 bytes at this address; no size is passed and no field is judged.
MbapHeader DecodeMbap(const uint8_t* bytes) {
  MbapHeader header;
  header.transactionId = ReadBe16(bytes);
  header.protocolId = ReadBe16(bytes + 2);
  header.length = ReadBe16(bytes + 4);
  header.unitId = bytes[6];
  return header;
}

void AppendMbap(std::vector<uint8_t>* out, uint16_t transactionId, uint8_t unitId, size_t pduBytes) {
  AppendBe16(out, transactionId);
  AppendBe16(out, 0);
  // The length field also counts the unit id that follows it, hence the plus one: a 5-byte PDU
  // gives 6.
  AppendBe16(out, static_cast<uint16_t>(pduBytes + 1));
  out->push_back(unitId);
}

}  // namespace protocol
