/*
 * Puts PDUs into Modbus TCP frames and takes them out again, for server and client. On the server,
 * Append gathers bytes and Next cuts one request at a time from the front by moving start_ past
 * it; the first bad frame sets broken_, which nothing clears. On the client, Took has CheckHeader
 * judge the header once it is whole and hands what follows to FeedPdu, which ties the PDU's size
 * to the length field. The encoders build the PDU first, because the header states its length.
 */
#include "controller_protocol/mbap_framing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

std::string Num(unsigned value) { return std::to_string(value); }

// A frame of header and pdu.
std::vector<uint8_t> Frame(const FramedRequest& request, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  frame.reserve(kMbapHeaderBytes + pdu.size());
  AppendMbap(&frame, request.transactionId, request.unitId, pdu.size());
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

}  // namespace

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
  // The length field also counts the unit id: a read request's 5-byte PDU gives 6.
  AppendBe16(out, static_cast<uint16_t>(pduBytes + 1));
  out->push_back(unitId);
}

void MbapFrameReader::Append(const uint8_t* data, size_t size) {
  // Nothing behind a malformed frame is ever decoded, so storing it would only let the buffer
  // grow.
  if (broken_) return;
  // Drop what was consumed before growing, so a long-lived connection keeps
  // at most one frame's worth of bytes plus what arrived behind it.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 4096) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

ReadStatus MbapFrameReader::Next(FramedRequest* request) {
  if (broken_) return ReadStatus::Malformed;
  const size_t available = buffer_.size() - start_;
  // The header alone decides whether the frame can ever be whole, so a bad
  // one is refused before waiting for bytes that would never fit.
  if (available < 6) return ReadStatus::NeedMore;
  // Points into buffer_, so nothing may change the buffer until the copy into lastFrame_ below is
  // done.
  const uint8_t* head = buffer_.data() + start_;
  const uint16_t protocolId = ReadBe16(head + 2);
  const uint16_t length = ReadBe16(head + 4);
  // The smallest length, 2, is a unit id and a function code. It also guarantees that the decoder
  // below gets at least one byte.
  if (protocolId != 0 || length < 2 || length > kMaxMbapLength) {
    broken_ = true;
    return ReadStatus::Malformed;
  }
  // The length counts from the unit id on, so the six bytes before it are added: length 6 makes a
  // 12-byte frame.
  const size_t frameBytes = 6u + length;
  if (available < frameBytes) return ReadStatus::NeedMore;
  Request decoded;
  if (!DecodeRequestPdu(head + kMbapHeaderBytes, frameBytes - kMbapHeaderBytes, &decoded)) {
    broken_ = true;
    return ReadStatus::Malformed;
  }
  // The full header is decoded only here, because the early check may run with six bytes, before
  // the unit id is in.
  const MbapHeader header = DecodeMbap(head);
  request->transactionId = header.transactionId;
  request->unitId = header.unitId;
  request->request = std::move(decoded);
  lastFrame_.assign(head, head + frameBytes);
  start_ += frameBytes;
  return ReadStatus::Frame;
}

std::vector<uint8_t> EncodeMbapAnswer(const FramedRequest& request, const Answer& answer) {
  std::vector<uint8_t> pdu;
  AppendAnswerPdu(answer, &pdu);
  return Frame(request, pdu);
}

std::vector<uint8_t> EncodeMbapRequest(const FramedRequest& request) {
  std::vector<uint8_t> pdu;
  AppendRequestPdu(request.request, &pdu);
  return Frame(request, pdu);
}

MbapAnswerReader::MbapAnswerReader(const FramedRequest& request)
    : transactionId_(request.transactionId), unitId_(request.unitId), pdu_(request.request) {
  bytes_.reserve(kMbapHeaderBytes + kMaxPduBytes);
}

size_t MbapAnswerReader::Wanted() const {
  if (result_.kind != AnswerResult::Kind::NeedMore) return 0;
  // Up to the PDU's first byte the header and that byte decide the size.
  if (expected_ == 0) return kMbapHeaderBytes + 1 - bytes_.size();
  return expected_ - bytes_.size();
}

void MbapAnswerReader::Took(size_t before) {
  // True for just one piece, the one that completes the header, so the header is checked once.
  if (before < kMbapHeaderBytes && bytes_.size() >= kMbapHeaderBytes) CheckHeader();
  // Skips header bytes and PDU bytes already fed: growing from 3 to 8 bytes passes on the single
  // byte at offset 7.
  const size_t pduFrom = std::max(before, kMbapHeaderBytes);
  if (result_.kind == AnswerResult::Kind::NeedMore && bytes_.size() > pduFrom) {
    FeedPdu(bytes_.data() + pduFrom, bytes_.size() - pduFrom);
  }
}

void MbapAnswerReader::CheckHeader() {
  const MbapHeader header = DecodeMbap(bytes_.data());
  // The first mismatch gives the reason, and Took then feeds nothing to the PDU reader.
  if (header.transactionId != transactionId_) {
    return Fail("answer for transaction " + Num(header.transactionId) + ", asked transaction " +
                Num(transactionId_));
  }
  if (header.protocolId != 0) return Fail("protocol id " + Num(header.protocolId) + ", not 0");
  if (header.length < 2 || header.length > kMaxMbapLength) {
    return Fail("MBAP length " + Num(header.length) + ", outside 2.." + Num(kMaxMbapLength));
  }
  if (header.unitId != unitId_) {
    return Fail("answer for unit " + Num(header.unitId) + ", asked unit " + Num(unitId_));
  }
}

void MbapAnswerReader::FeedPdu(const uint8_t* data, size_t size) {
  // Taken before feeding, so that the length comparison runs once, on the piece that makes the
  // size known.
  const bool sized = pdu_.Size() != 0;
  const AnswerResult& pdu = pdu_.Feed(data, size);
  if (pdu.kind == AnswerResult::Kind::Bad) return Fail(pdu.reason);
  if (!sized && pdu_.Size() != 0) {
    // The PDU's first byte fixed its size: the length field must agree.
    const unsigned length = DecodeMbap(bytes_.data()).length;
    // A read of 2 registers has a 6-byte PDU and needs 7; an exception has 2 bytes and needs 3.
    const unsigned wantedLength = static_cast<unsigned>(pdu_.Size()) + 1;  // unit id + PDU
    if (length != wantedLength) {
      return Fail("MBAP length " + Num(length) + ", this answer takes " + Num(wantedLength));
    }
    expected_ = kMbapHeaderBytes + pdu_.Size();
  }
  // While the PDU is incomplete result_ stays NeedMore, and Wanted() goes on asking.
  if (pdu.kind == AnswerResult::Kind::Answer) result_ = pdu;
}

const Framing& MbapFraming() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const Framing framing = MakeFraming<MbapFrameReader, MbapAnswerReader>(
      "mbap", kMbapHeaderBytes, 0, true, EncodeMbapRequest, EncodeMbapAnswer);
  return framing;
}

}  // namespace protocol
