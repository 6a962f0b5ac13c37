// libFuzzer target: any byte stream through the client's MBAP answer reader,
// for a request the input chooses.  Beyond the sanitizers' checks: the reader
// never wants bytes once it decided, never takes an answer that breaks a
// rule, and a taken answer encodes back to the very bytes it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller_protocol/mbap_framing.h"
#include "controller_protocol/register_map.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Six bytes choose the request and how the stream is cut into reads.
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
  request.transactionId = data[4];
  request.unitId = 1;
  const size_t piece = 1 + data[5] % 16;
  data += 6;
  size -= 6;

  protocol::MbapAnswerReader reader(request);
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
    Check(!result.reason.empty());
    return 0;
  }
  // Taken: a whole frame of this request, as the header says, and exactly
  // what the server's encoder makes of the answer it holds.
  const std::vector<uint8_t>& frame = reader.Bytes();
  const protocol::MbapHeader header = protocol::DecodeMbap(frame.data());
  Check(header.transactionId == request.transactionId && header.protocolId == 0);
  Check(header.unitId == request.unitId && header.length + 6u == frame.size());
  Check(protocol::EncodeMbapAnswer(request, result.answer) == frame);
  if (const auto* read = std::get_if<protocol::RegistersRead>(&result.answer)) {
    Check(read->words.size() == count);
  }
  return 0;
}
