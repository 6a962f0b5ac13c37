// The client's side of Modbus TCP: a typed request encoded into a frame, and
// the reader that decides, byte by byte, whether what comes back is the
// answer to exactly that request.  No I/O and no threads: one reader per
// transaction.
#ifndef SONDEX_CONTROLLER_PROTOCOL_MODBUS_ANSWER_H_
#define SONDEX_CONTROLLER_PROTOCOL_MODBUS_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// One request of a client.  function is kFnReadHoldingRegisters (count
// registers from address), kFnWriteSingleRegister (words[0] to address) or
// kFnWriteMultipleRegisters (words, count of them, from address).
struct ClientRequest {
  uint8_t function = 0;
  uint16_t address = 0;
  uint16_t count = 0;
  std::vector<uint16_t> words;
  uint16_t transactionId = 0;
  uint8_t unitId = 0;
};

// The whole frame, MBAP header included.
std::vector<uint8_t> EncodeRequest(const ClientRequest& request);

struct AnswerResult {
  enum class Kind {
    NeedMore,   // not whole yet: feed Wanted() more bytes
    Answer,     // the answer; words holds a read's registers
    Exception,  // a proper exception answer; exception holds its code
    Bad,        // not the answer to this request; reason says why in one line
  };
  Kind kind = Kind::NeedMore;
  std::vector<uint16_t> words;
  uint8_t exception = 0;
  std::string reason;
};

// Takes an answer only when all of this holds: the request's transaction id
// and unit id; protocol id 0; an MBAP length of exactly the bytes that
// follow it (at most kMaxMbapLength); the request's function, or that
// function + 0x80 followed by one exception code (1..11); for a read, a byte
// count of twice the registers asked; for function 6 an echo of address and
// value, for 16 of address and count.  Each check runs as soon as its bytes
// are in, so a bad answer is known before the rest of it arrives.
class AnswerReader {
 public:
  explicit AnswerReader(const ClientRequest& request);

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
  void CheckFunction();
  void CheckWhole();
  void Fail(std::string reason);

  const ClientRequest request_;
  std::vector<uint8_t> bytes_;
  size_t expected_ = 0;  // the whole frame's size, once known
  AnswerResult result_;
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_MODBUS_ANSWER_H_
