/*
 * Hands incoming bytes to a framing's checks in steps until the answer is whole or bad; after
 * that, further bytes are ignored.
 */
#include "controller_protocol/stepwise_answer_reader.h"

#include <algorithm>
#include <utility>

namespace protocol {

const AnswerResult& StepwiseAnswerReader::Feed(const uint8_t* data, size_t size) {
  if (result_.kind != AnswerResult::Kind::NeedMore) return result_;
  const bool tooMany = size > Wanted();
  const size_t taken = tooMany ? Wanted() : size;
  size_t at = 0;
  while (at < taken && result_.kind == AnswerResult::Kind::NeedMore) {
    const size_t before = bytes_.size();
    // Wanted() is asked again each round, since Took may have changed it.
    const size_t step = std::min(taken - at, Wanted());
    bytes_.insert(bytes_.end(), data + at, data + at + step);
    at += step;
    Took(before);
  }
  // A verdict Took already reached stands; surplus bytes do not replace it.
  if (tooMany && result_.kind == AnswerResult::Kind::NeedMore) Fail("more bytes than the answer holds");
  return result_;
}

void StepwiseAnswerReader::Fail(std::string reason) {
  result_.kind = AnswerResult::Kind::Bad;
  result_.answer = Answer{};
  result_.reason = std::move(reason);
}

}  // namespace protocol
