/*
 * Turns typed Modbus requests and answers into PDU bytes and back, and checks an answer against
 * the request it belongs to. The encoders and FunctionOf visit the variant and pick the layout by
 * type; DecodeRequestPdu switches on the function code and checks sizes before it reads fields.
 * AnswerPduReader works in stages: the function byte fixes the PDU's size, a read's byte count is
 * checked next, and the whole PDU last. Its result leaves NeedMore once and then stays.
 */
#include "controller_protocol/modbus_pdu.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

constexpr uint8_t kExceptionFlag = 0x80;
constexpr uint8_t kLastExceptionCode = 11;  // gateway target failed to respond

// format takes one or two %u.
std::string Text(const char* format, unsigned a, unsigned b = 0) {
  // snprintf cuts a longer text to fit and still ends it with a null; a format with one %u ignores
  // b.
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The size of the answer PDU a request of a client expects, or 0 for a
// request no client sends.
size_t AnswerPduSize(const Request& request) {
  // Function code and byte count, then two bytes a register: a read of 2 registers expects 6
  // bytes.
  if (const auto* read = std::get_if<ReadHoldingRegisters>(&request)) return 2u + 2u * read->count;
  if (std::holds_alternative<WriteSingleRegister>(request) ||
      std::holds_alternative<WriteMultipleRegisters>(request)) {
    // Function code, address, and the value or count echoed.
    return 5;
  }
  return 0;
}

}  // namespace

uint8_t FunctionOf(const Request& request) {
  return std::visit(
      [](const auto& r) -> uint8_t {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ReadHoldingRegisters>) {
          return kFnReadHoldingRegisters;
        } else if constexpr (std::is_same_v<R, WriteSingleRegister>) {
          return kFnWriteSingleRegister;
        } else if constexpr (std::is_same_v<R, WriteMultipleRegisters>) {
          return kFnWriteMultipleRegisters;
        } else {
          // UnknownFunction and BadCount carry their code themselves; a new request type without a
          // function field would not compile here.
          return r.function;
        }
      },
      request);
}

// Writing registers {1, 1} at 200 gives 16, 0, 200, 0, 2, 4, 0, 1, 0, 1. An UnknownFunction
// matches no branch, so only its code goes out.
void AppendRequestPdu(const Request& request, std::vector<uint8_t>* out) {
  out->push_back(FunctionOf(request));
  std::visit(
      [out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ReadHoldingRegisters>) {
          AppendBe16(out, r.address);
          AppendBe16(out, r.count);
        } else if constexpr (std::is_same_v<R, WriteSingleRegister>) {
          AppendBe16(out, r.address);
          AppendBe16(out, r.value);
        } else if constexpr (std::is_same_v<R, WriteMultipleRegisters>) {
          AppendBe16(out, r.address);
          AppendBe16(out, static_cast<uint16_t>(r.values.size()));
          // The byte count is a single byte, which holds up to 127 registers.
          out->push_back(static_cast<uint8_t>(2 * r.values.size()));
          for (uint16_t value : r.values) AppendBe16(out, value);
        } else if constexpr (std::is_same_v<R, BadCount>) {
          AppendBe16(out, r.address);
          AppendBe16(out, r.count);
          // Without this byte the body would be 4 bytes long and the decoder would call it
          // malformed instead of giving back a BadCount.
          if (r.function == kFnWriteMultipleRegisters) out->push_back(0);
        }
      },
      request);
}

// Sizes decide between false and true, counts only between a typed request and a BadCount.
// *request is assigned just on the paths that return true.
bool DecodeRequestPdu(const uint8_t* pdu, size_t size, Request* request) {
  if (size == 0) return false;
  const uint8_t function = pdu[0];
  const uint8_t* body = pdu + 1;
  const size_t bodyBytes = size - 1;
  switch (function) {
    case kFnReadHoldingRegisters: {
      if (bodyBytes != 4) return false;
      const uint16_t address = ReadBe16(body);
      const uint16_t count = ReadBe16(body + 2);
      if (count < 1 || count > kMaxReadCount) {
        *request = BadCount{function, address, count};
      } else {
        *request = ReadHoldingRegisters{address, count};
      }
      return true;
    }
    case kFnWriteSingleRegister:
      if (bodyBytes != 4) return false;
      *request = WriteSingleRegister{ReadBe16(body), ReadBe16(body + 2)};
      return true;
    case kFnWriteMultipleRegisters: {
      // The test for 5 bytes comes first because body[4], the byte count, exists only then.
      if (bodyBytes < 5 || bodyBytes != 5u + body[4]) return false;
      const uint16_t address = ReadBe16(body);
      const uint16_t count = ReadBe16(body + 2);
      // Quantity 2 with byte count 2 and two data bytes passes the size check above and ends here,
      // since 2 is not 2 * 2.
      if (count < 1 || count > kMaxWriteCount || body[4] != 2u * count) {
        *request = BadCount{function, address, count};
        return true;
      }
      WriteMultipleRegisters write{address, std::vector<uint16_t>(count)};
      // The values start behind address, count and byte count, 5 bytes in; the checks above make
      // sure that 2 * count bytes follow.
      for (size_t i = 0; i < count; ++i) write.values[i] = ReadBe16(body + 5 + 2 * i);
      *request = std::move(write);
      return true;
    }
    default:
      *request = UnknownFunction{function};
      return true;
  }
}

void AppendAnswerPdu(const Answer& answer, std::vector<uint8_t>* out) {
  std::visit(
      [out](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, RegistersRead>) {
          out->push_back(kFnReadHoldingRegisters);
          out->push_back(static_cast<uint8_t>(2 * a.words.size()));
          for (uint16_t word : a.words) AppendBe16(out, word);
        } else if constexpr (std::is_same_v<A, SingleRegisterWritten>) {
          out->push_back(kFnWriteSingleRegister);
          AppendBe16(out, a.address);
          AppendBe16(out, a.value);
        } else if constexpr (std::is_same_v<A, MultipleRegistersWritten>) {
          out->push_back(kFnWriteMultipleRegisters);
          AppendBe16(out, a.address);
          AppendBe16(out, a.count);
        } else {
          // An exception to function 3 goes out as 0x83.
          out->push_back(static_cast<uint8_t>(a.function | kExceptionFlag));
          out->push_back(a.code);
        }
      },
      answer);
}

AnswerPduReader::AnswerPduReader(const Request& request) : request_(request) {
  // Room for the longer of the expected answer and an exception, which takes 2 bytes.
  bytes_.reserve(std::max<size_t>(2, AnswerPduSize(request)));
}

// True only between the function byte and the byte count of a normal read answer. An exception has
// size_ 2, so its second byte, the code, is not taken for a byte count.
bool AnswerPduReader::CountNext() const {
  return bytes_.size() == 1 && size_ > 2 && std::holds_alternative<ReadHoldingRegisters>(request_);
}

// For a read of 2 registers this gives 1, 1, then 4; for a write 1, then 4; for an exception 1,
// then 1.
size_t AnswerPduReader::Wanted() const {
  if (result_.kind != AnswerResult::Kind::NeedMore) return 0;
  if (CountNext()) return 1;
  return (size_ == 0 ? 1 : size_) - bytes_.size();
}

const AnswerResult& AnswerPduReader::Feed(const uint8_t* data, size_t size) {
  if (result_.kind != AnswerResult::Kind::NeedMore) return result_;
  // Wanted() stops at the byte count; the PDU itself ends later.
  const size_t room = (size_ == 0 ? 1 : size_) - bytes_.size();
  const bool tooMany = size > room;
  const size_t taken = tooMany ? room : size;
  // Up to each point where a check can run, so that a check sees exactly
  // the bytes it needs.
  size_t at = 0;
  // A check that settles the result ends the loop, and the bytes behind it are not looked at.
  while (at < taken && result_.kind == AnswerResult::Kind::NeedMore) {
    // Must be asked before the insert, which changes the buffered size that CountNext() looks at.
    const bool countNext = CountNext();
    const size_t step = std::min(taken - at, Wanted());
    bytes_.insert(bytes_.end(), data + at, data + at + step);
    at += step;
    // size_ is still 0 only when the byte just added is the function code.
    if (size_ == 0) {
      CheckFunction();
    } else if (countNext) {
      CheckByteCount();
    } else if (bytes_.size() == size_) {
      CheckWhole();
    }
  }
  if (tooMany && result_.kind == AnswerResult::Kind::NeedMore) {
    Fail("more bytes than the answer holds");
  }
  return result_;
}

void AnswerPduReader::Fail(std::string reason) {
  result_.kind = AnswerResult::Kind::Bad;
  // Drops whatever the answer held, so that a Bad result carries only its reason.
  result_.answer = Answer{};
  result_.reason = std::move(reason);
}

// Sets size_, on which Wanted(), CountNext() and the later checks rest, or fails.
void AnswerPduReader::CheckFunction() {
  const uint8_t asked = FunctionOf(request_);
  const uint8_t function = bytes_[0];
  // Comes before the look at the byte, so an UnknownFunction or BadCount request fails whatever
  // was answered.
  if (AnswerPduSize(request_) == 0) {
    return Fail(Text("function %u is no request of this reader", asked));
  }
  if (function == asked) {
    size_ = AnswerPduSize(request_);
  } else if (function == (asked | kExceptionFlag)) {
    size_ = 2;  // function, exception code
  } else {
    return Fail(Text("answer with function %u, asked function %u", function, asked));
  }
}

void AnswerPduReader::CheckByteCount() {
  const uint16_t count = std::get<ReadHoldingRegisters>(request_).count;
  // The product is an int and does not wrap, so a read of 128 registers or more, 256 bytes,
  // matches no byte count.
  if (bytes_[1] != 2 * count) Fail(Text("byte count %u, asked %u registers", bytes_[1], count));
}

// Runs once, with exactly size_ bytes buffered. CheckFunction has already matched the function, so
// the flag alone tells an exception from an answer.
void AnswerPduReader::CheckWhole() {
  const uint8_t* pdu = bytes_.data();
  if (pdu[0] & kExceptionFlag) {
    if (pdu[1] == 0 || pdu[1] > kLastExceptionCode) {
      return Fail(Text("exception code %u, outside 1..%u", pdu[1], kLastExceptionCode));
    }
    result_.answer = ExceptionAnswer{FunctionOf(request_), pdu[1]};
  } else if (const auto* read = std::get_if<ReadHoldingRegisters>(&request_)) {
    RegistersRead registers{std::vector<uint16_t>(read->count)};
    // The registers follow the function code and the byte count: register 0 is at pdu + 2,
    // register 1 at pdu + 4.
    for (uint16_t i = 0; i < read->count; ++i) registers.words[i] = ReadBe16(pdu + 2 + 2 * i);
    result_.answer = std::move(registers);
  } else {
    const uint16_t address = ReadBe16(pdu + 1);
    // The value for function 6, the register count for function 16.
    const uint16_t second = ReadBe16(pdu + 3);
    if (const auto* single = std::get_if<WriteSingleRegister>(&request_)) {
      if (address != single->address) {
        return Fail(Text("write answer for address %u, asked address %u", address, single->address));
      }
      if (second != single->value) {
        return Fail(Text("write answer with value %u, sent %u", second, single->value));
      }
      result_.answer = SingleRegisterWritten{address, second};
    } else {
      const auto& multiple = std::get<WriteMultipleRegisters>(request_);
      const auto count = static_cast<uint16_t>(multiple.values.size());
      if (address != multiple.address) {
        return Fail(Text("write answer for address %u, asked address %u", address, multiple.address));
      }
      if (second != count) return Fail(Text("write answer for %u registers, sent %u", second, count));
      result_.answer = MultipleRegistersWritten{address, second};
    }
  }
  // Reached only when no check above returned through Fail, with the answer already in place.
  result_.kind = AnswerResult::Kind::Answer;
}

}  // namespace protocol
