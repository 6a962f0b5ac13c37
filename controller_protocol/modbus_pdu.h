// The Modbus PDU both sides speak, apart from any framing: the typed
// requests and answers of functions 3, 6 and 16, their encoders and
// decoders, and the client's check of an answer PDU against its request,
// byte by byte.  A framing (mbap_framing.h) wraps these PDUs in its own
// header and checks, and adds nothing else: a second framing is one file
// beside it over the same types.  Plain records and functions and one small
// reader class; no I/O and no threads.
#ifndef SONDEX_CONTROLLER_PROTOCOL_MODBUS_PDU_H_
#define SONDEX_CONTROLLER_PROTOCOL_MODBUS_PDU_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace protocol {

// ---------------------------------------------------------------------------
// Requests.  A decoded request of function 3 or 16 always has a count in
// its function's range; one that does not is a BadCount.

// Function 3: count registers from address, 1..kMaxReadCount.
struct ReadHoldingRegisters {
  uint16_t address = 0;
  uint16_t count = 0;
};

// Function 6.
struct WriteSingleRegister {
  uint16_t address = 0;
  uint16_t value = 0;
};

// Function 16: values.size() registers from address, 1..kMaxWriteCount.
struct WriteMultipleRegisters {
  uint16_t address = 0;
  std::vector<uint16_t> values;
};

// Any other function code, whatever its body (not kept).
struct UnknownFunction {
  uint8_t function = 0;
};

// Function 3 or 16 with a register count outside its function's range, or
// (16) a byte count other than twice the count: well framed, but answered
// with exception 03 whatever it addresses.  count is as the request stated.
struct BadCount {
  uint8_t function = 0;
  uint16_t address = 0;
  uint16_t count = 0;
};

using Request =
    std::variant<ReadHoldingRegisters, WriteSingleRegister, WriteMultipleRegisters, UnknownFunction, BadCount>;

// The function code the request carries on the wire.
uint8_t FunctionOf(const Request& request);

// Appends the request's PDU (function code and body) to *out.  Counts are
// encoded as given, so a ReadHoldingRegisters of count 0 decodes as a
// BadCount; a BadCount of function 16 goes with byte count 0, and an
// UnknownFunction as its function code alone.  DecodeRequestPdu gives back
// what this encoded, with that one exception.
void AppendRequestPdu(const Request& request, std::vector<uint8_t>* out);

// Decodes one whole request PDU of size bytes.  False, *request untouched,
// when the PDU is malformed: empty, or a body other than its function gives
// (3 and 6: 4 bytes; 16: 5 bytes plus the byte count it states).  Any other
// function code is not malformed: it decodes as UnknownFunction.
bool DecodeRequestPdu(const uint8_t* pdu, size_t size, Request* request);

// ---------------------------------------------------------------------------
// Answers.

// Function 3: the registers read, in order.
struct RegistersRead {
  std::vector<uint16_t> words;
};

// Function 6: the echo of address and value.
struct SingleRegisterWritten {
  uint16_t address = 0;
  uint16_t value = 0;
};

// Function 16: the echo of address and count.
struct MultipleRegistersWritten {
  uint16_t address = 0;
  uint16_t count = 0;
};

// The request's function code with 0x80 set, and an exception code.
struct ExceptionAnswer {
  uint8_t function = 0;  // the request's, without 0x80
  uint8_t code = 0;
};

using Answer = std::variant<RegistersRead, SingleRegisterWritten, MultipleRegistersWritten, ExceptionAnswer>;

// Appends the answer's PDU to *out; RegistersRead holds at most
// kMaxReadCount words.
void AppendAnswerPdu(const Answer& answer, std::vector<uint8_t>* out);

// A request with what every framing puts around it: the unit it is for and,
// for a framing that numbers its transactions (MBAP), the number, which its
// answer carries back (0 for a framing without one).  Each framing's
// request encoder, frame reader, answer encoder and answer reader take or
// give this record.
struct FramedRequest {
  uint16_t transactionId = 0;
  uint8_t unitId = 0;
  Request request;
};

// Big-endian 16-bit helpers for PDU bodies and framing headers.
inline uint16_t ReadBe16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline void AppendBe16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// ---------------------------------------------------------------------------
// The client's check of an answer.  The result shape of every answer reader,
// this one and each framing's.
struct AnswerResult {
  enum class Kind {
    NeedMore,  // not whole yet: feed Wanted() more bytes
    Answer,    // answer holds the answer (an ExceptionAnswer too)
    Bad,       // not the answer to this request; reason says why in one line
  };
  Kind kind = Kind::NeedMore;
  Answer answer;
  std::string reason;
};

// Takes an answer PDU only when all of this holds: the request's function,
// or that function + 0x80 followed by one exception code (1..11); for a
// read, a byte count of twice the registers asked; for function 6 an echo of
// address and value, for 16 of address and count.  Each check runs as soon
// as its bytes are in.  The request must be one a client sends (a read or a
// write); any other is Bad at the first byte.
class AnswerPduReader {
 public:
  explicit AnswerPduReader(const Request& request);

  // The whole answer PDU's size once its first byte named the request's
  // function or its exception, else 0: a framing checks its own length
  // field against it.
  size_t Size() const { return size_; }
  // How many bytes the PDU still lacks, as far as is known: 1 before its
  // first byte, and 1 before a read's byte count.  0 once the result is
  // final.
  size_t Wanted() const;
  // Takes up to Wanted() bytes (more is Bad: they are not this answer's).
  // Once the result is not NeedMore it stays as it is.
  const AnswerResult& Feed(const uint8_t* data, size_t size);
  const AnswerResult& Result() const { return result_; }

 private:
  // A read's byte count is the next byte, and is checked on its own, so
  // that a framing whose length lies in the PDU (RTU) knows a wrong one
  // before it waits for bytes that never come.
  bool CountNext() const;
  void CheckFunction();
  void CheckByteCount();
  void CheckWhole();
  void Fail(std::string reason);

  const Request request_;
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
  AnswerResult result_;
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_MODBUS_PDU_H_
