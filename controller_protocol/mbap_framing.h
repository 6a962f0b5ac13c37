// Modbus TCP framing: the 7-byte MBAP header (transaction id, protocol id,
// length, unit id) around the PDUs of modbus_pdu.h, both sides of it.  The
// server's frame reader assembles whole frames from whatever pieces a socket
// delivers and says when the stream can no longer be trusted; the client's
// answer reader decides, byte by byte, whether what comes back is the answer
// to exactly its request.  No I/O and no threads: one frame reader per
// connection, one answer reader per transaction, each owned by its caller.
#ifndef SONDEX_CONTROLLER_PROTOCOL_MBAP_FRAMING_H_
#define SONDEX_CONTROLLER_PROTOCOL_MBAP_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller_protocol/modbus_pdu.h"

namespace protocol {

constexpr size_t kMbapHeaderBytes = 7;  // transaction id, protocol id, length, unit id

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

// ---------------------------------------------------------------------------
// The server's side.

enum class ReadStatus {
  NeedMore,   // no whole frame yet
  Frame,      // *request holds the next frame
  Malformed,  // the stream is broken: close the connection, nothing after it counts
};

// What makes a frame malformed: a protocol id other than 0, a length field
// outside 2..254, or a PDU DecodeRequestPdu calls malformed.
class MbapFrameReader {
 public:
  // Copies size bytes behind what is buffered.
  void Append(const uint8_t* data, size_t size);
  // Takes the next whole frame out of the buffer.  Once it returned
  // Malformed it returns Malformed for good.
  ReadStatus Next(FramedRequest* request);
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

// The whole answer frame, header included, for the request's transaction
// and unit id.
std::vector<uint8_t> EncodeMbapAnswer(const FramedRequest& request, const Answer& answer);

// ---------------------------------------------------------------------------
// The client's side.

// The whole request frame, header included.
std::vector<uint8_t> EncodeMbapRequest(const FramedRequest& request);

// Takes an answer only when all of this holds: the request's transaction id
// and unit id; protocol id 0; an MBAP length of exactly the bytes that
// follow it (at most kMaxMbapLength); and a PDU AnswerPduReader takes.  Each
// check runs as soon as its bytes are in, so a bad answer is known before
// the rest of it arrives.
class MbapAnswerReader {
 public:
  explicit MbapAnswerReader(const FramedRequest& request);

  // How many bytes the answer still lacks, as far as is known so far: the
  // caller reads no more than that, so nothing behind the answer is taken
  // out of the stream.  0 once the result is final.
  size_t Wanted() const;
  // Takes up to Wanted() bytes (more is Bad: they are not this answer's).
  // Once the result is not NeedMore it stays as it is.
  const AnswerResult& Feed(const uint8_t* data, size_t size);

  const AnswerResult& Result() const { return result_; }
  // The bytes fed so far, for a trace.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void CheckHeader();
  void FeedPdu(const uint8_t* data, size_t size);
  void Fail(std::string reason);

  const uint16_t transactionId_;
  const uint8_t unitId_;
  AnswerPduReader pdu_;
  std::vector<uint8_t> bytes_;
  size_t expected_ = 0;  // the whole frame's size, once known
  AnswerResult result_;
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_MBAP_FRAMING_H_
