// What the answer readers of every framing share: the bytes fed to them are
// taken in steps, each up to the next point where the framing can check
// something (Wanted()), so that each check sees exactly the bytes it needs
// and a bad answer is known at the first byte that makes it bad.  Nothing
// beyond the answer is taken.
//
// No I/O and no threads: one reader per transaction, owned by its caller.
#ifndef SONDEX_CONTROLLER_PROTOCOL_STEPWISE_ANSWER_READER_H_
#define SONDEX_CONTROLLER_PROTOCOL_STEPWISE_ANSWER_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "controller_protocol/framing.h"
#include "controller_protocol/modbus_pdu.h"

namespace protocol {

class StepwiseAnswerReader : public AnswerFrameReader {
 public:
  // Takes up to Wanted() bytes, a step at a time, running the framing's
  // checks (Took) after each step.  More than Wanted() is Bad: "more bytes
  // than the answer holds".
  const AnswerResult& Feed(const uint8_t* data, size_t size) final;
  const AnswerResult& Result() const final { return result_; }
  const std::vector<uint8_t>& Bytes() const final { return bytes_; }

 protected:
  // The framing's checks on the bytes just appended, bytes_[before..]; they
  // set result_ (by Fail, or to the answer once the frame is whole).
  virtual void Took(size_t before) = 0;
  // result_ becomes Bad with reason, and carries no answer.
  void Fail(std::string reason);

  std::vector<uint8_t> bytes_;
  AnswerResult result_;
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_STEPWISE_ANSWER_READER_H_
