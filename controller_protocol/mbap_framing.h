// Modbus TCP framing: the 7-byte MBAP header (transaction id, protocol id,
// length, unit id) around the PDUs of modbus_pdu.h, both sides of it; the
// Framing record MbapFraming() (framing.h) hands out these classes.  The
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

#include "controller_protocol/framing.h"
#include "controller_protocol/modbus_pdu.h"
#include "controller_protocol/stepwise_answer_reader.h"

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

// What makes a frame malformed: a protocol id other than 0, a length field
// outside 2..254, or a PDU DecodeRequestPdu calls malformed.
// Never Dropped: a stream of MBAP frames has no way to find its footing
// again after a bad one.  Once Next returned Malformed it returns Malformed
// for good.
class MbapFrameReader final : public RequestFrameReader {
 public:
  void Append(const uint8_t* data, size_t size) override;
  void LineQuiet() override {}
  ReadStatus Next(FramedRequest* request) override;
  size_t Pending() const override { return buffer_.size() - start_; }
  const std::vector<uint8_t>& LastFrame() const override { return lastFrame_; }
  const std::string& DropReason() const override { return noReason_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  std::vector<uint8_t> lastFrame_;
  const std::string noReason_;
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
// follow it (at most kMaxMbapLength); and a PDU AnswerPduReader takes.
class MbapAnswerReader final : public StepwiseAnswerReader {
 public:
  explicit MbapAnswerReader(const FramedRequest& request);

  size_t Wanted() const override;

 private:
  void Took(size_t before) override;
  void CheckHeader();
  void FeedPdu(const uint8_t* data, size_t size);

  const uint16_t transactionId_;
  const uint8_t unitId_;
  AnswerPduReader pdu_;
  size_t expected_ = 0;  // the whole frame's size, once known
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_MBAP_FRAMING_H_
