#include "controller_protocol/rtu_framing.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace protocol {
namespace {

constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kWriteSingleRegister = 6;
constexpr uint8_t kWriteMultipleRegisters = 16;
// Unit id, function, address, count, byte count: the byte count's offset
// is also the count of bytes before the values.
constexpr size_t kWriteMultipleByteCountAt = 6;

std::string Num(size_t value) { return std::to_string(value); }

// Why a frame's last two bytes are no CRC of the rest, with both CRCs as
// they travel, low byte first: "bad CRC: received C5 00, computed C5 CD".
std::string CrcFault(const uint8_t* frame, size_t size) {
  const uint16_t computed = Crc16(frame, size - kCrc16Bytes);
  char text[48];
  std::snprintf(text, sizeof text, "bad CRC: received %02X %02X, computed %02X %02X", frame[size - 2],
                frame[size - 1], computed & 0xFF, computed >> 8);
  return text;
}

std::vector<uint8_t> Frame(uint8_t unitId, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  frame.reserve(1 + pdu.size() + kCrc16Bytes);
  frame.push_back(unitId);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  AppendCrc16(&frame);
  return frame;
}

}  // namespace

void RtuFrameReader::Append(const uint8_t* data, size_t size) {
  quiet_ = false;
  if (resyncing_) {
    // A traffic log shows the first of them; the count tells the rest.
    const size_t kept = std::min(size, kMaxRtuFrameBytes - resyncBytes_.size());
    resyncBytes_.insert(resyncBytes_.end(), data, data + kept);
    resyncDropped_ += size;
    return;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

void RtuFrameReader::LineQuiet() { quiet_ = true; }

size_t RtuFrameReader::KnownLength() const {
  if (buffer_.size() < 2) return 0;
  switch (buffer_[1]) {
    case kReadHoldingRegisters:
    case kWriteSingleRegister:
      return 8;
    case kWriteMultipleRegisters:
      if (buffer_.size() <= kWriteMultipleByteCountAt) return 0;
      return kWriteMultipleByteCountAt + 1 + buffer_[kWriteMultipleByteCountAt] + kCrc16Bytes;
    default:
      return 0;
  }
}

ReadStatus RtuFrameReader::Drop(size_t bytes, std::string reason) {
  last_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
  reason_ = std::move(reason);
  return ReadStatus::Dropped;
}

void RtuFrameReader::Resync() {
  if (quiet_ && buffer_.empty()) {
    quiet_ = false;  // the silence already came
    return;
  }
  resyncing_ = true;
  resyncDropped_ = buffer_.size();
  resyncBytes_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(buffer_.size(), kMaxRtuFrameBytes)));
  buffer_.clear();
}

ReadStatus RtuFrameReader::Next(FramedRequest* request) {
  if (resyncing_) {
    // The silence ends the run, and only then is it reported, once.
    if (!quiet_) return ReadStatus::NeedMore;
    resyncing_ = false;
    quiet_ = false;
    if (resyncDropped_ == 0) return ReadStatus::NeedMore;
    last_ = std::move(resyncBytes_);
    resyncBytes_.clear();
    reason_ = Num(resyncDropped_) + " bytes up to the next silence, after a bad frame";
    resyncDropped_ = 0;
    return ReadStatus::Dropped;
  }
  if (buffer_.empty()) {
    quiet_ = false;
    return ReadStatus::NeedMore;
  }
  size_t length = KnownLength();
  if (length == 0) {
    const bool lengthFollowsLater = buffer_.size() < 2 || buffer_[1] == kWriteMultipleRegisters;
    if (!quiet_) {
      if (buffer_.size() <= kMaxRtuFrameBytes) return ReadStatus::NeedMore;
      // A function ended by silence, and no silence in sight.
      const ReadStatus status =
          Drop(kMaxRtuFrameBytes, "more than " + Num(kMaxRtuFrameBytes) + " bytes without a silence");
      Resync();
      return status;
    }
    if (lengthFollowsLater) {
      quiet_ = false;
      return Drop(buffer_.size(), "a frame cut short by a silence after " + Num(buffer_.size()) + " bytes");
    }
    length = buffer_.size();
    if (length < kMinRtuFrameBytes) {
      quiet_ = false;
      return Drop(length, Num(length) + " bytes before a silence, too few for a frame");
    }
  }
  if (length > kMaxRtuFrameBytes) {
    // Only function 16 states a length, and this one states more than a
    // frame may hold: nothing of it can be trusted, its end included.
    const ReadStatus status = Drop(buffer_.size(), "a frame of " + Num(length) + " bytes, more than " +
                                                       Num(kMaxRtuFrameBytes));
    Resync();
    return status;
  }
  if (buffer_.size() < length) {
    if (!quiet_) return ReadStatus::NeedMore;
    quiet_ = false;
    return Drop(buffer_.size(), "a frame cut short by a silence: " + Num(buffer_.size()) + " of " +
                                    Num(length) + " bytes");
  }
  const uint8_t* frame = buffer_.data();
  std::string reason;
  if (DecodeRtuRequestFrame(frame, length, request, &reason) == ReadStatus::Dropped) {
    const bool badCrc = !EndsWithValidCrc16(frame, length);
    const ReadStatus status = Drop(length, std::move(reason));
    // Whatever follows a bad CRC up to the next silence belongs to the same
    // garbage.
    if (badCrc) Resync();
    return status;
  }
  last_.assign(frame, frame + length);
  reason_.clear();
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  if (buffer_.empty()) quiet_ = false;
  return ReadStatus::Frame;
}

ReadStatus DecodeRtuRequestFrame(const uint8_t* frame, size_t size, FramedRequest* request, std::string* reason) {
  if (!EndsWithValidCrc16(frame, size)) {
    *reason = CrcFault(frame, size);
    return ReadStatus::Dropped;
  }
  Request decoded;
  if (!DecodeRequestPdu(frame + 1, size - 1 - kCrc16Bytes, &decoded)) {
    *reason = "a request PDU of " + Num(size - 1 - kCrc16Bytes) + " bytes that decodes to nothing";
    return ReadStatus::Dropped;
  }
  request->transactionId = 0;
  request->unitId = frame[0];
  request->request = std::move(decoded);
  return ReadStatus::Frame;
}

std::vector<uint8_t> EncodeRtuAnswer(const FramedRequest& request, const Answer& answer) {
  std::vector<uint8_t> pdu;
  AppendAnswerPdu(answer, &pdu);
  return Frame(request.unitId, pdu);
}

std::vector<uint8_t> EncodeRtuRequest(const FramedRequest& request) {
  std::vector<uint8_t> pdu;
  AppendRequestPdu(request.request, &pdu);
  return Frame(request.unitId, pdu);
}

RtuAnswerReader::RtuAnswerReader(const FramedRequest& request)
    : unitId_(request.unitId), pdu_(request.request) {
  bytes_.reserve(kMaxRtuFrameBytes);
}

size_t RtuAnswerReader::Wanted() const {
  if (result_.kind != AnswerResult::Kind::NeedMore) return 0;
  // The unit id and the function code come before anything tells the size.
  if (pdu_.Size() == 0) return 2 - bytes_.size();
  // Up to each of the PDU's own checks, then the CRC behind it.
  if (pdu_.Wanted() > 0) return pdu_.Wanted();
  return 1 + pdu_.Size() + kCrc16Bytes - bytes_.size();
}

void RtuAnswerReader::Took(size_t before) {
  if (before == 0 && bytes_[0] != unitId_) {
    return Fail("answer for unit " + Num(bytes_[0]) + ", asked unit " + Num(unitId_));
  }
  // The PDU's bytes among those just taken: behind the unit id, before the
  // CRC.
  const size_t pduEnd = pdu_.Size() == 0 ? bytes_.size() : std::min(bytes_.size(), 1 + pdu_.Size());
  const size_t pduFrom = std::max<size_t>(before, 1);
  if (pduEnd > pduFrom) {
    const AnswerResult& pdu = pdu_.Feed(bytes_.data() + pduFrom, pduEnd - pduFrom);
    if (pdu.kind == AnswerResult::Kind::Bad) return Fail(pdu.reason);
    if (pdu.kind == AnswerResult::Kind::Answer) pduResult_ = pdu;
  }
  if (pdu_.Size() != 0 && bytes_.size() == 1 + pdu_.Size() + kCrc16Bytes) {
    if (EndsWithValidCrc16(bytes_.data(), bytes_.size())) {
      result_ = pduResult_;
    } else {
      Fail(CrcFault(bytes_.data(), bytes_.size()));
    }
  }
}

const Framing& RtuFraming() {
  static const Framing framing = MakeFraming<RtuFrameReader, RtuAnswerReader>(
      "rtu", 1, kCrc16Bytes, false, EncodeRtuRequest, EncodeRtuAnswer);
  return framing;
}

}  // namespace protocol
