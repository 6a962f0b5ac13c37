/*
 * Cuts the byte stream of an RTU line into frames by silence. Append adds each read to the held
 * run, first closing that run if the gap before the read was long enough; Next closes a run whose
 * silence has passed by now, then hands out closed runs in arrival order, one a call. QuietAt
 * tells the caller when to ask again if no more bytes come.
 */
#include "simulator/modbus/line_frame_assembler.h"

#include <algorithm>
#include <utility>

#include "controller_protocol/rtu_framing.h"

namespace sim {

LineFrameAssembler::LineFrameAssembler(const protocol::SerialLine& line, Arrival arrival)
    : line_(line), arrival_(arrival), silence_(protocol::SilentInterval(line)) {}

void LineFrameAssembler::Append(const uint8_t* data, size_t size, Clock::time_point at) {
  if (held_.count > 0) {
    // Off the line, at is when the read's last byte arrived, so its first byte began a wire time
    // earlier. With 1 ms characters, 8 bytes completed at 110 ms began at 102; after a last byte
    // at 100 the gap is 2 ms, not 10.
    const Clock::time_point firstByteAt =
        arrival_ == Arrival::OffTheLine ? at - protocol::WireTime(size, line_) : at;
    if (firstByteAt - held_.lastByteAt >= silence_) Close();
  }
  // A traffic log shows the first bytes of an overlong run; the count
  // tells the rest.
  const size_t kept = std::min(size, protocol::kMaxRtuFrameBytes - std::min(held_.bytes.size(),
                                                                            protocol::kMaxRtuFrameBytes));
  held_.bytes.insert(held_.bytes.end(), data, data + kept);
  // Counts the bytes not kept too, so Next can tell an overlong run from one that just fits.
  held_.count += size;
  held_.lastByteAt = at;
}

LineFrameAssembler::Clock::time_point LineFrameAssembler::QuietAt() const {
  // Nothing is held, so there is no silence to wait for.
  if (held_.count == 0) return Clock::time_point::max();
  return held_.lastByteAt + silence_;
}

void LineFrameAssembler::Close() {
  closed_.push_back(std::move(held_));
  // The move leaves the old count behind; without this reset the next run would start from it.
  held_ = Held{};
}

protocol::ReadStatus LineFrameAssembler::Next(Clock::time_point now, protocol::FramedRequest* request) {
  // The held run is the newest, so it is closed here only once the queue is empty.
  if (closed_.empty() && held_.count > 0 && now >= QuietAt()) Close();
  if (closed_.empty()) return protocol::ReadStatus::NeedMore;
  last_ = std::move(closed_.front());
  closed_.pop_front();
  const std::string count = std::to_string(last_.count);
  if (last_.count < protocol::kMinRtuFrameBytes) {
    reason_ = count + " bytes before a silence, too few for a frame";
    return protocol::ReadStatus::Dropped;
  }
  if (last_.count > protocol::kMaxRtuFrameBytes) {
    reason_ = count + " bytes without a silence, more than " + std::to_string(protocol::kMaxRtuFrameBytes);
    return protocol::ReadStatus::Dropped;
  }
  // Clears the reason of an earlier drop. From here the count is within the limit, so bytes holds
  // the whole run.
  reason_.clear();
  return protocol::DecodeRtuRequestFrame(last_.bytes.data(), last_.bytes.size(), request, &reason_);
}

}  // namespace sim
