// Modbus RTU framing: the unit id, the PDU of modbus_pdu.h, and the CRC-16
// of crc16.h (low byte first), both sides of it; the Framing record
// RtuFraming() (framing.h) hands out these classes.  The same frames travel
// on a serial line and, as a transparent serial server carries them, over
// a TCP stream.
#ifndef SONDEX_CONTROLLER_PROTOCOL_RTU_FRAMING_H_
#define SONDEX_CONTROLLER_PROTOCOL_RTU_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "controller_protocol/crc16.h"
#include "controller_protocol/framing.h"
#include "controller_protocol/modbus_pdu.h"
#include "controller_protocol/stepwise_answer_reader.h"

namespace protocol {

// The longest RTU frame: unit id, a PDU of at most 253 bytes, the CRC.
constexpr size_t kMaxRtuFrameBytes = 256;
// The shortest: unit id, a function code, the CRC.
constexpr size_t kMinRtuFrameBytes = 4;

// ---------------------------------------------------------------------------
// The server's side.

// A frame's length follows from its function code: 8 bytes for functions 3
// and 6, 9 plus the byte count for 16.  A frame of any other function ends
// at the next silence (LineQuiet), as on a line, and is a frame only when
// it is 4..256 bytes long.  A frame whose CRC does not match is Dropped
// together with every byte up to the next silence: a receiver that lost
// its footing on a line finds it again only where the line fell quiet.  So
// is a frame the silence cuts short, and bytes that pile up beyond 256
// without a silence.  Never Malformed: a bus goes on after any garbage.
// Which unit a frame is for is the caller's business: unit 0 (broadcast)
// and units nobody serves are Frames like any other.
// The caller calls Next until NeedMore after each Append and each
// LineQuiet, so that a silence falls where it came in the stream.
// controller-sim's own transports are stricter: they end every frame by
// silence alone (simulator/modbus/line_frame_assembler.h).
class RtuFrameReader final : public RequestFrameReader {
 public:
  void Append(const uint8_t* data, size_t size) override;
  void LineQuiet() override;
  ReadStatus Next(FramedRequest* request) override;
  size_t Pending() const override { return buffer_.size(); }
  const std::vector<uint8_t>& LastFrame() const override { return last_; }
  const std::string& DropReason() const override { return reason_; }

 private:
  // The frame's whole length as far as its first bytes tell, 0 while they
  // do not tell yet or never will (a function ended by silence).
  size_t KnownLength() const;
  // Drops the first bytes of the buffer as last_, for reason.
  ReadStatus Drop(size_t bytes, std::string reason);
  // Drops the rest of the buffer and all that comes before the next
  // silence, to be reported once it came.
  void Resync();

  std::vector<uint8_t> buffer_;
  bool quiet_ = false;        // a silence came behind what buffer_ holds
  bool resyncing_ = false;    // dropping everything until the next silence
  size_t resyncDropped_ = 0;  // bytes dropped so far while resyncing
  std::vector<uint8_t> resyncBytes_;  // the first kMaxRtuFrameBytes of them
  std::vector<uint8_t> last_;
  std::string reason_;
};

// One request frame whose ends are already known (a line's silences
// delimit it): its CRC checked, its PDU decoded.  Frame with *request set
// (transaction id 0), or Dropped with *reason set to why ("bad CRC:
// received 84 0B, computed 84 0A").  size must be kMinRtuFrameBytes or more.
ReadStatus DecodeRtuRequestFrame(const uint8_t* frame, size_t size, FramedRequest* request, std::string* reason);

// The whole answer frame for the request's unit.
std::vector<uint8_t> EncodeRtuAnswer(const FramedRequest& request, const Answer& answer);

// ---------------------------------------------------------------------------
// The client's side.

// The whole request frame.  The transaction id does not travel.
std::vector<uint8_t> EncodeRtuRequest(const FramedRequest& request);

// Takes an answer only when all of this holds: the request's unit id; a PDU
// AnswerPduReader takes; and a CRC of the bytes before it.  The unit id and
// the PDU are checked as their bytes come in, the CRC once the frame is
// whole.
class RtuAnswerReader final : public StepwiseAnswerReader {
 public:
  explicit RtuAnswerReader(const FramedRequest& request);

  size_t Wanted() const override;

 private:
  void Took(size_t before) override;

  const uint8_t unitId_;
  AnswerPduReader pdu_;
  AnswerResult pduResult_;  // the PDU's verdict, which stands once the CRC agrees
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_RTU_FRAMING_H_
