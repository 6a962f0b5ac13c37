// libFuzzer target: any byte stream through the client's answer reader of
// either framing, for a request the input chooses.  Beyond the sanitizers'
// checks: the reader never wants bytes once it decided, never takes an
// answer that breaks a rule, and a taken answer encodes back to the very
// bytes it came from (so its header, unit id and CRC are the request's).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller_protocol/framing.h"
#include "controller_protocol/register_map.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Six bytes choose the request, the framing and how the stream is cut
  // into reads.
  const uint16_t address = protocol::ReadBe16(data + 1);
  const auto count = static_cast<uint16_t>(1 + data[3] % protocol::kMaxReadCount);
  protocol::FramedRequest request;
  switch (data[0] % 3) {
    case 0: request.request = protocol::ReadHoldingRegisters{address, count}; break;
    case 1: request.request = protocol::WriteSingleRegister{address, 0x1234}; break;
    default:
      request.request = protocol::WriteMultipleRegisters{
          address, std::vector<uint16_t>(std::min<uint16_t>(count, protocol::kMaxWriteCount), 0x1234)};
      break;
  }
  const protocol::Framing& framing = (data[4] & 1) ? protocol::RtuFraming() : protocol::MbapFraming();
  request.transactionId = framing.numbersTransactions ? data[4] >> 1 : 0;
  request.unitId = 1;
  const size_t piece = 1 + data[5] % 16;
  data += 6;
  size -= 6;

  const auto reader = framing.newAnswerReader(request);
  size_t fed = 0;
  while (fed < size && reader->Wanted() > 0) {
    const size_t n = std::min({piece, size - fed, reader->Wanted()});
    reader->Feed(data + fed, n);
    fed += n;
  }
  const protocol::AnswerResult& result = reader->Result();
  if (result.kind == protocol::AnswerResult::Kind::NeedMore) {
    Check(fed == size && reader->Wanted() > 0);
    return 0;
  }
  Check(reader->Wanted() == 0);
  Check(reader->Bytes().size() == fed);
  if (result.kind == protocol::AnswerResult::Kind::Bad) {
    Check(!result.reason.empty());
    return 0;
  }
  Check(framing.encodeAnswer(request, result.answer) == reader->Bytes());
  if (const auto* read = std::get_if<protocol::RegistersRead>(&result.answer)) {
    Check(read->words.size() == count);
  }
  return 0;
}
