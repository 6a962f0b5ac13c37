// libFuzzer target: any byte stream through the frame reader and the request
// handler.  Beyond the sanitizers' checks, every answer must be a whole
// frame for the request it answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controller_protocol/modbus_frame.h"
#include "simulator/request_handler.h"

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

  sim::ControllerModel model;
  sim::RequestHandler handler(&model, 1);
  handler.ForceException(23, 4);
  sim::Session session;
  protocol::FrameReader reader;
  for (size_t at = 0; at < size; at += piece) {
    reader.Append(data + at, std::min(piece, size - at));
    protocol::Request request;
    protocol::ReadStatus status;
    while ((status = reader.Next(&request)) == protocol::ReadStatus::Frame) {
      const sim::Response response = handler.Handle(request, &session);
      if (response.disposition == sim::Disposition::Answer) {
        const std::vector<uint8_t>& f = response.frame;
        Check(f.size() >= 9 && f.size() <= 260);
        Check(protocol::ReadBe16(&f[0]) == request.transactionId);
        Check(protocol::ReadBe16(&f[2]) == 0);
        Check(protocol::ReadBe16(&f[4]) == f.size() - 6);
        Check(f[6] == request.unitId);
        Check((f[7] & 0x7F) == (request.function & 0x7F));
      } else {
        Check(response.disposition != sim::Disposition::Silent ||
              (request.unitId != 1 && request.unitId != 255));
      }
      model.Advance(0.5);
    }
    if (status == protocol::ReadStatus::Malformed) break;
  }
  return 0;
}
