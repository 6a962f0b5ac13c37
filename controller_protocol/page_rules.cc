#include "controller_protocol/page_rules.h"

#include <cmath>
#include <string>

namespace protocol {
namespace {

std::string SegmentPrefix(int32_t index) { return "segment " + std::to_string(index) + ": "; }

bool InRange(double celsius) {
  return std::isfinite(celsius) && celsius >= kRangeLow && celsius <= kRangeHigh;
}

Outcome CheckSegment(const TemperatureProgramCommand& segment, int32_t index) {
  const std::string where = SegmentPrefix(index);
  if (!std::isfinite(segment.target) || !std::isfinite(segment.parameter)) {
    return Outcome::Refused(where + "target and parameter must be finite");
  }
  // The controller keeps one event bit per segment; a Call segment's event
  // register holds its cycles instead.
  if (segment.mode != static_cast<int32_t>(SegmentMode::Call) &&
      (segment.event_output < 0 || segment.event_output > 1)) {
    return Outcome::Refused(where + "event_output must be 0 or 1");
  }
  switch (static_cast<SegmentMode>(segment.mode)) {
    case SegmentMode::End:
      return Outcome::Done();
    case SegmentMode::RampRate:
      if (!InRange(segment.target)) return Outcome::Refused(where + "target outside 0..400");
      if (segment.parameter <= 0) return Outcome::Refused(where + "ramp rate must be above 0");
      return Outcome::Done();
    case SegmentMode::RampTime:
      if (!InRange(segment.target)) return Outcome::Refused(where + "target outside 0..400");
      if (segment.parameter < 0) return Outcome::Refused(where + "ramp time must not be negative");
      return Outcome::Done();
    case SegmentMode::Dwell:
      if (segment.parameter < 0) return Outcome::Refused(where + "dwell time must not be negative");
      return Outcome::Done();
    case SegmentMode::Step:
      if (!InRange(segment.target)) return Outcome::Refused(where + "target outside 0..400");
      return Outcome::Done();
    case SegmentMode::Call:
      if (!ValidPage(segment.call_program)) {
        return Outcome::Refused(where + "call_program " + std::to_string(segment.call_program) +
                                " outside 1..10");
      }
      if (segment.call_cycles < 1 || segment.call_cycles > kMaxCycles) {
        return Outcome::Refused(where + "call_cycles outside 1..9999");
      }
      return Outcome::Done();
  }
  return Outcome::Refused(where + "unknown mode " + std::to_string(segment.mode));
}

}  // namespace

Outcome CheckPageLoad(const PageLoad& load) {
  if (load.commands == nullptr) return Outcome::Refused("no segment records");
  if (load.count <= 0 || load.count > kSlotsPerPage) {
    return Outcome::Refused("segment count outside 1..16");
  }
  if (!ValidPage(load.page)) return Outcome::Refused("page outside 1..10");
  if (load.cycleCount < 1 || load.cycleCount > kMaxCycles) {
    return Outcome::Refused("cycleCount outside 1..9999");
  }
  if (load.endType < 0 || load.endType > 2) return Outcome::Refused("programEndType outside 0..2");
  for (int32_t i = 0; i < load.count; ++i) {
    Outcome checked = CheckSegment(load.commands[i], i);
    if (!checked.ok) return checked;
  }
  return Outcome::Done();
}

}  // namespace protocol
