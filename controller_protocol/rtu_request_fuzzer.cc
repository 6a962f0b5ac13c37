// libFuzzer target: any byte stream, cut into pieces and silences the input
// chooses, through the server's RTU frame reader.  Beyond the sanitizers'
// checks: every frame it takes is 4..256 bytes with a valid CRC, for the
// unit its first byte names, and a read or write in it encodes back to the
// very bytes it came from; every drop says why; the buffer never holds more
// than a frame's worth once the reader asks for more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "controller_protocol/rtu_framing.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Drain(protocol::RtuFrameReader* reader) {
  protocol::FramedRequest request;
  for (;;) {
    const protocol::ReadStatus status = reader->Next(&request);
    Check(status != protocol::ReadStatus::Malformed);
    if (status == protocol::ReadStatus::NeedMore) break;
    const std::vector<uint8_t>& frame = reader->LastFrame();
    if (status == protocol::ReadStatus::Dropped) {
      Check(!reader->DropReason().empty() && frame.size() <= protocol::kMaxRtuFrameBytes);
      continue;
    }
    Check(reader->DropReason().empty());
    Check(frame.size() >= protocol::kMinRtuFrameBytes && frame.size() <= protocol::kMaxRtuFrameBytes);
    Check(protocol::EndsWithValidCrc16(frame.data(), frame.size()));
    Check(request.unitId == frame[0] && request.transactionId == 0);
    const bool typed = !std::holds_alternative<protocol::BadCount>(request.request) &&
                       !std::holds_alternative<protocol::UnknownFunction>(request.request);
    if (typed) Check(protocol::EncodeRtuRequest(request) == frame);
  }
  Check(reader->Pending() <= protocol::kMaxRtuFrameBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sets the piece size, the second which pieces a silence
  // follows (bit i: after every piece i mod 8).
  const size_t piece = 1 + data[0] % 32;
  const uint8_t silences = data[1];
  data += 2;
  size -= 2;
  protocol::RtuFrameReader reader;
  size_t index = 0;
  for (size_t at = 0; at < size; at += piece, ++index) {
    reader.Append(data + at, std::min(piece, size - at));
    Drain(&reader);
    if (silences & (1u << (index % 8))) {
      reader.LineQuiet();
      Drain(&reader);
    }
  }
  reader.LineQuiet();
  Drain(&reader);
  Check(reader.Pending() == 0);
  return 0;
}
