// libFuzzer target: any byte stream through the MBAP frame reader, the
// request handler of a plant of two units and the answer encoder.  Beyond
// the sanitizers' checks, every answer must be a whole frame for the request
// it answers, and the client's answer reader must take it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "controller_protocol/mbap_framing.h"
#include "simulator/modbus/request_handler.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the stream is cut into reads, so frames split
  // across reads are covered too.
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;

  sim::Plant plant({1, 2}, 0.1, nullptr);
  sim::ActiveFaults link;
  link.codes = {{23, 4}};
  sim::LinkFaultGate gate(-1, nullptr);
  gate.Take(link);
  sim::RequestHandler handler(&plant, &gate);
  protocol::MbapFrameReader reader;
  double now = 0;
  for (size_t at = 0; at < size; at += piece) {
    reader.Append(data + at, std::min(piece, size - at));
    protocol::FramedRequest request;
    protocol::ReadStatus status;
    while ((status = reader.Next(&request)) == protocol::ReadStatus::Frame) {
      const sim::ServiceResult result = handler.Handle(request.unitId, request.request, 1);
      Check(result.has_value());
      const std::vector<uint8_t> f = protocol::EncodeMbapAnswer(request, *result);
      const uint8_t function = protocol::FunctionOf(request.request);
      Check(f.size() >= 9 && f.size() <= 260);
      Check(protocol::ReadBe16(&f[0]) == request.transactionId);
      Check(protocol::ReadBe16(&f[2]) == 0);
      Check(protocol::ReadBe16(&f[4]) == f.size() - 6);
      Check(f[6] == request.unitId);
      Check((f[7] & 0x7F) == (function & 0x7F));
      const bool exception = std::holds_alternative<protocol::ExceptionAnswer>(*result);
      Check(exception == ((f[7] & 0x80) != 0));
      // A request a client may send gets an answer a client takes.
      const bool clientRequest = std::holds_alternative<protocol::ReadHoldingRegisters>(request.request) ||
                                 std::holds_alternative<protocol::WriteSingleRegister>(request.request) ||
                                 std::holds_alternative<protocol::WriteMultipleRegisters>(request.request);
      if (clientRequest) {
        protocol::MbapAnswerReader answer(request);
        size_t fed = 0;
        while (answer.Wanted() > 0 && fed < f.size()) {
          const size_t n = std::min(answer.Wanted(), f.size() - fed);
          answer.Feed(f.data() + fed, n);
          fed += n;
        }
        Check(fed == f.size() && answer.Result().kind == protocol::AnswerResult::Kind::Answer);
      }
      now += 0.5;
      plant.AdvanceTo(now);
    }
    if (status == protocol::ReadStatus::Malformed) break;
  }
  return 0;
}
