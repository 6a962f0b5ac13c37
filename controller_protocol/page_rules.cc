/*
 * Decides whether a program page may be loaded and words the reason when it may not. CheckPageLoad
 * tests the page's header fields, then hands its segments in order to CheckSegment and returns the
 * first refusal. Nothing is changed or corrected on the way.
 */
#include "controller_protocol/page_rules.h"

#include <cmath>
#include <sstream>
#include <string>

namespace protocol {
namespace {

// The index counts from 0, so the third segment is reported as "segment 2: ".
std::string SegmentPrefix(int32_t index) { return "segment " + std::to_string(index) + ": "; }

Outcome OutsideRange(const std::string& where) {
  return Outcome::Refused(where + "target " + Outside(kRangeLow, kRangeHigh));
}

// Both limits belong to the range.
bool InRange(double celsius) {
  return std::isfinite(celsius) && celsius >= kRangeLow && celsius <= kRangeHigh;
}

// Rules common to all modes come first, then those of the segment's own mode.
Outcome CheckSegment(const Segment& segment, int32_t index) {
  const std::string where = SegmentPrefix(index);
  // NaN compares false with everything, so a NaN parameter would slip past the sign checks below.
  // This holds even for modes that use neither field.
  if (!std::isfinite(segment.target) || !std::isfinite(segment.parameter)) {
    return Outcome::Refused(where + "target and parameter must be finite");
  }
  // The controller keeps one event bit per segment; a Call segment's event
  // register holds its cycles instead.
  if (segment.mode != static_cast<int32_t>(SegmentMode::Call) &&
      (segment.event_output < 0 || segment.event_output > 1)) {
    return Outcome::Refused(where + "event_output must be 0 or 1");
  }
  // rate + 3 is a Call's page; any other segment leaves it 0, so that what a
  // client sends is what the controller shows back.
  if (segment.mode != static_cast<int32_t>(SegmentMode::Call) && segment.call_program != 0) {
    return Outcome::Refused(where + "call_program must be 0 outside a Call segment");
  }
  switch (static_cast<SegmentMode>(segment.mode)) {
    case SegmentMode::End:
      return Outcome::Done();
    case SegmentMode::RampRate:
      if (!InRange(segment.target)) return OutsideRange(where);
      // The rate has no direction: it is above 0 for a falling ramp too. A ramp time or dwell of
      // 0, by contrast, is accepted.
      if (segment.parameter <= 0) return Outcome::Refused(where + "ramp rate must be above 0");
      return Outcome::Done();
    case SegmentMode::RampTime:
      if (!InRange(segment.target)) return OutsideRange(where);
      if (segment.parameter < 0) return Outcome::Refused(where + "ramp time must not be negative");
      return Outcome::Done();
    case SegmentMode::Dwell:
      if (segment.parameter < 0) return Outcome::Refused(where + "dwell time must not be negative");
      return Outcome::Done();
    case SegmentMode::Step:
      if (!InRange(segment.target)) return OutsideRange(where);
      return Outcome::Done();
    case SegmentMode::Call:
      // Only the page number is checked, not what that page holds.
      if (!ValidPage(segment.call_program)) {
        return Outcome::Refused(where + "call_program " + std::to_string(segment.call_program) +
                                " " + Outside(1, kPageCount));
      }
      if (segment.call_cycles < kMinCycles || segment.call_cycles > kMaxCycles) {
        return Outcome::Refused(where + "call_cycles " + Outside(kMinCycles, kMaxCycles));
      }
      return Outcome::Done();
  }
  // Reached when no case matches the mode.
  return Outcome::Refused(where + "unknown mode " + std::to_string(segment.mode));
}

}  // namespace

// Whole numbers print without a decimal point, as in "outside 1..16"; the stream's default keeps
// six significant digits.
std::string Outside(double low, double high) {
  std::ostringstream text;
  text << "outside " << low << ".." << high;
  return text.str();
}

Outcome CheckPageLoad(const Page& page) {
  // Must come before the loop below, which indexes slots by this count.
  if (page.segment_count <= 0 || page.segment_count > kSlotsPerPage) {
    return Outcome::Refused("segment count " + Outside(1, kSlotsPerPage));
  }
  if (!ValidPage(page.page)) return Outcome::Refused("page " + Outside(1, kPageCount));
  if (page.cycle_count < kMinCycles || page.cycle_count > kMaxCycles) {
    return Outcome::Refused("cycleCount " + Outside(kMinCycles, kMaxCycles));
  }
  if (page.end_type < 0 || page.end_type > kMaxEndType) {
    return Outcome::Refused("programEndType " + Outside(0, kMaxEndType));
  }
  // Slots past segment_count are not checked.
  for (int32_t i = 0; i < page.segment_count; ++i) {
    Outcome checked = CheckSegment(page.slots[i], i);
    if (!checked.ok) return checked;
  }
  return Outcome::Done();
}

}  // namespace protocol
