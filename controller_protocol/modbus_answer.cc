/*
 * Encodes a client request as a Modbus TCP frame and judges the bytes that come back against that
 * same request. Feed appends bytes and runs CheckHeader once the MBAP header is in, CheckFunction
 * once the function code is in, and CheckWhole once the frame is complete. CheckFunction sets
 * expected_, which turns Wanted from "enough to learn the size" into "the rest of the frame". The
 * checks share result_: while its kind is NeedMore the reader goes on, and the first other kind
 * ends it.
 */
#include "controller_protocol/modbus_answer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "controller_protocol/modbus_frame.h"
#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

constexpr size_t kFunctionByte = kMbapHeaderBytes;  // the PDU's first byte
constexpr uint8_t kExceptionFlag = 0x80;
constexpr uint8_t kLastExceptionCode = 11;  // gateway target failed to respond

// format takes one or two %u.
std::string Text(const char* format, unsigned a, unsigned b = 0) {
  // snprintf cuts a longer text at 95 characters and still terminates it. A format with one %u
  // simply leaves b unused.
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The MBAP length of the answer a request expects: unit id, function and
// the data behind it.
size_t AnswerLength(const ClientRequest& request) {
  // A read of 2 registers gives 3 + 4 = 7: unit id, function, byte count and four data bytes. A
  // write's echo has a fixed size: unit id, function and two 16-bit fields make 6.
  return request.function == kFnReadHoldingRegisters ? 3u + 2u * request.count : 6u;
}

}  // namespace

// The PDU is built first because the MBAP header in front of it carries its size.
std::vector<uint8_t> EncodeRequest(const ClientRequest& request) {
  std::vector<uint8_t> pdu;
  pdu.push_back(request.function);
  AppendBe16(&pdu, request.address);
  switch (request.function) {
    case kFnWriteSingleRegister:
      AppendBe16(&pdu, request.words.empty() ? 0 : request.words[0]);
      break;
    case kFnWriteMultipleRegisters:
      AppendBe16(&pdu, request.count);
      // The byte count is a single byte, so count must not exceed 127 here. Both it and the
      // register count come from count, so the caller keeps words at exactly that many entries.
      pdu.push_back(static_cast<uint8_t>(2 * request.count));
      for (uint16_t i = 0; i < request.count && i < request.words.size(); ++i) {
        AppendBe16(&pdu, request.words[i]);
      }
      break;
    default:
      AppendBe16(&pdu, request.count);
      break;
  }
  std::vector<uint8_t> frame;
  frame.reserve(kMbapHeaderBytes + pdu.size());
  AppendMbap(&frame, request.transactionId, request.unitId, pdu.size());
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

AnswerReader::AnswerReader(const ClientRequest& request) : request_(request) {
  // AnswerLength counts the unit id, which the MBAP header holds too, hence the minus one: for 2
  // registers 7 + 7 - 1 = 13 bytes.
  bytes_.reserve(kMbapHeaderBytes + AnswerLength(request) - 1);
}

size_t AnswerReader::Wanted() const {
  if (result_.kind != AnswerResult::Kind::NeedMore) return 0;
  // Until the function code is in, it is open whether a normal or a shorter exception answer
  // follows, so only the first 8 bytes are asked for.
  if (expected_ == 0) return kFunctionByte + 1 - bytes_.size();
  return expected_ - bytes_.size();
}

const AnswerResult& AnswerReader::Feed(const uint8_t* data, size_t size) {
  if (result_.kind != AnswerResult::Kind::NeedMore) return result_;
  const size_t wanted = Wanted();
  const bool tooMany = size > wanted;
  // A fresh reader wants 8 bytes, so even a complete 13-byte answer has to come in at least two
  // calls, 8 and then 5.
  const size_t taken = tooMany ? wanted : size;
  // Byte by byte up to each point where a check can run, so that a check
  // sees exactly the bytes it needs.
  size_t at = 0;
  while (at < taken && result_.kind == AnswerResult::Kind::NeedMore) {
    const size_t before = bytes_.size();
    const size_t step = std::min(taken - at, Wanted());
    bytes_.insert(bytes_.end(), data + at, data + at + step);
    at += step;
    // Comparing with the size before the step makes this run once, on the step that completes the
    // header. That step may bring the function code as well, so the header is judged first and its
    // failure keeps its own reason.
    if (before < kMbapHeaderBytes && bytes_.size() >= kMbapHeaderBytes) CheckHeader();
    if (result_.kind != AnswerResult::Kind::NeedMore) break;
    if (expected_ == 0 && bytes_.size() > kFunctionByte) CheckFunction();
    if (result_.kind != AnswerResult::Kind::NeedMore) break;
    if (expected_ != 0 && bytes_.size() == expected_) CheckWhole();
  }
  if (tooMany && result_.kind == AnswerResult::Kind::NeedMore) {
    Fail("more bytes than the answer holds");
  }
  return result_;
}

void AnswerReader::Fail(std::string reason) {
  result_.kind = AnswerResult::Kind::Bad;
  result_.words.clear();
  result_.reason = std::move(reason);
}

void AnswerReader::CheckHeader() {
  const MbapHeader header = DecodeMbap(bytes_.data());
  if (header.transactionId != request_.transactionId) {
    return Fail(Text("answer for transaction %u, asked transaction %u", header.transactionId,
                     request_.transactionId));
  }
  if (header.protocolId != 0) return Fail(Text("protocol id %u, not 0", header.protocolId));
  // Two is the least a frame can carry behind the length field: the unit id and a function code.
  if (header.length < 2 || header.length > kMaxMbapLength) {
    return Fail(Text("MBAP length %u, outside 2..%u", header.length, kMaxMbapLength));
  }
  if (header.unitId != request_.unitId) {
    return Fail(Text("answer for unit %u, asked unit %u", header.unitId, request_.unitId));
  }
}

void AnswerReader::CheckFunction() {
  const uint8_t function = bytes_[kFunctionByte];
  const size_t length = DecodeMbap(bytes_.data()).length;
  size_t wantedLength = 0;
  if (function == request_.function) {
    wantedLength = AnswerLength(request_);
  } else if (function == (request_.function | kExceptionFlag)) {
    // A refused function 16 comes back as 0x90 with one code byte.
    wantedLength = 3;  // unit id, function, exception code
  } else {
    return Fail(Text("answer with function %u, asked function %u", function, request_.function));
  }
  // Demanding the exact length here lets CheckWhole read its fields without bounds checks of its
  // own.
  if (length != wantedLength) {
    return Fail(Text("MBAP length %u, this answer takes %u", static_cast<unsigned>(length),
                     static_cast<unsigned>(wantedLength)));
  }
  // For a read of 2 registers this is 6 + 7 = 13; with 8 bytes already in, Wanted becomes 5.
  expected_ = 6 + length;  // transaction id, protocol id and length precede it
}

void AnswerReader::CheckWhole() {
  const uint8_t* pdu = bytes_.data() + kFunctionByte;
  // CheckFunction let through only the request's function or that function with the flag, so the
  // flag alone tells the two apart.
  if (pdu[0] & kExceptionFlag) {
    if (pdu[1] == 0 || pdu[1] > kLastExceptionCode) {
      return Fail(Text("exception code %u, outside 1..%u", pdu[1], kLastExceptionCode));
    }
    result_.kind = AnswerResult::Kind::Exception;
    result_.exception = pdu[1];
    return;
  }
  switch (request_.function) {
    case kFnReadHoldingRegisters: {
      if (pdu[1] != 2 * request_.count) {
        return Fail(Text("byte count %u, asked %u registers", pdu[1], request_.count));
      }
      result_.words.resize(request_.count);
      // Register data starts behind the function and byte count, two bytes each, high byte first.
      for (uint16_t i = 0; i < request_.count; ++i) result_.words[i] = ReadBe16(pdu + 2 + 2 * i);
      break;
    }
    case kFnWriteSingleRegister:
    case kFnWriteMultipleRegisters: {
      const uint16_t address = ReadBe16(pdu + 1);
      const uint16_t second = ReadBe16(pdu + 3);
      if (address != request_.address) {
        return Fail(Text("write answer for address %u, asked address %u", address, request_.address));
      }
      if (request_.function == kFnWriteSingleRegister) {
        // The same fallback to 0 as in EncodeRequest, so the echo is compared with the value that
        // was sent.
        const uint16_t value = request_.words.empty() ? 0 : request_.words[0];
        if (second != value) return Fail(Text("write answer with value %u, sent %u", second, value));
      } else if (second != request_.count) {
        return Fail(Text("write answer for %u registers, sent %u", second, request_.count));
      }
      break;
    }
    default:
      // AnswerLength gives such a function the 6 of a write, so a normal answer can get this far
      // before it is turned down.
      return Fail(Text("function %u is no request of this reader", request_.function));
  }
  result_.kind = AnswerResult::Kind::Answer;
}

}  // namespace protocol
