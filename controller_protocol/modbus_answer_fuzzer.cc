// libFuzzer target: any byte stream through the answer reader, for a request
// the input chooses.  Beyond the sanitizers' checks: the reader never wants
// bytes once it decided, never takes an answer that breaks a rule, and an
// answer's registers are the count asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controller_protocol/modbus_answer.h"
#include "controller_protocol/modbus_frame.h"
#include "controller_protocol/register_map.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Six bytes choose the request and how the stream is cut into reads.
  protocol::ClientRequest request;
  const uint8_t functions[] = {protocol::kFnReadHoldingRegisters, protocol::kFnWriteSingleRegister,
                               protocol::kFnWriteMultipleRegisters};
  request.function = functions[data[0] % 3];
  request.address = protocol::ReadBe16(data + 1);
  request.count = static_cast<uint16_t>(1 + data[3] % protocol::kMaxReadCount);
  request.words.assign(request.count, 0x1234);
  request.transactionId = data[4];
  request.unitId = 1;
  const size_t piece = 1 + data[5] % 16;
  data += 6;
  size -= 6;

  protocol::AnswerReader reader(request);
  size_t fed = 0;
  while (fed < size && reader.Wanted() > 0) {
    const size_t n = std::min({piece, size - fed, reader.Wanted()});
    reader.Feed(data + fed, n);
    fed += n;
  }
  const protocol::AnswerResult& result = reader.Result();
  if (result.kind == protocol::AnswerResult::Kind::NeedMore) {
    Check(fed == size && reader.Wanted() > 0);
    return 0;
  }
  Check(reader.Wanted() == 0);
  if (result.kind == protocol::AnswerResult::Kind::Bad) {
    Check(!result.reason.empty() && result.words.empty());
    return 0;
  }
  // Taken: a whole frame of this request, as the header says.
  const std::vector<uint8_t>& frame = reader.Bytes();
  const protocol::MbapHeader header = protocol::DecodeMbap(frame.data());
  Check(header.transactionId == request.transactionId && header.protocolId == 0);
  Check(header.unitId == request.unitId && header.length + 6u == frame.size());
  if (result.kind == protocol::AnswerResult::Kind::Exception) {
    Check(frame.size() == 9 && frame[7] == (request.function | 0x80));
  } else if (request.function == protocol::kFnReadHoldingRegisters) {
    Check(result.words.size() == request.count);
  } else {
    Check(frame.size() == 12 && protocol::ReadBe16(&frame[8]) == request.address);
  }
  return 0;
}
