// libFuzzer target: any byte stream through the frame reader and the request
// handler of a plant of two units.  Beyond the sanitizers' checks, every
// answer must be a whole frame for the request it answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controller_protocol/modbus_frame.h"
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
  sim::Faults faults(-1, nullptr);
  faults.Take(link);
  sim::RequestHandler handler(&plant, &faults);
  protocol::FrameReader reader;
  double now = 0;
  for (size_t at = 0; at < size; at += piece) {
    reader.Append(data + at, std::min(piece, size - at));
    protocol::Request request;
    protocol::ReadStatus status;
    while ((status = reader.Next(&request)) == protocol::ReadStatus::Frame) {
      const sim::Response response = handler.Handle(request, 1);
      Check(response.disposition != sim::Disposition::Silent);
      const std::vector<uint8_t>& f = response.frame;
      Check(f.size() >= 9 && f.size() <= 260);
      Check(protocol::ReadBe16(&f[0]) == request.transactionId);
      Check(protocol::ReadBe16(&f[2]) == 0);
      Check(protocol::ReadBe16(&f[4]) == f.size() - 6);
      Check(f[6] == request.unitId);
      Check((f[7] & 0x7F) == (request.function & 0x7F));
      Check((response.disposition == sim::Disposition::Exception) == ((f[7] & 0x80) != 0));
      now += 0.5;
      plant.AdvanceTo(now);
    }
    if (status == protocol::ReadStatus::Malformed) break;
  }
  return 0;
}
