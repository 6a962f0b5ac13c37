// What makes a program page loadable.  The client checks a page before it
// sends it and the controller checks it again before it takes it, with the
// same rules, so a page is never half refused.
#ifndef SONDEX_CONTROLLER_PROTOCOL_PAGE_RULES_H_
#define SONDEX_CONTROLLER_PROTOCOL_PAGE_RULES_H_

#include <cstdint>
#include <string>

#include "controller_protocol/page.h"
#include "controller_protocol/register_map.h"

namespace protocol {

constexpr int32_t kMinCycles = 1;
constexpr int32_t kMaxCycles = 9999;
constexpr int32_t kMaxEndType = 2;  // end types 0 hold, 1 reset, 2 stop
constexpr double kRangeLow = 0.0;
constexpr double kRangeHigh = 400.0;

// "outside 1..10": a refusal's words for a value beyond its limits, written
// from the limits' own constants.
std::string Outside(double low, double high);

// page is 1-based.
inline bool ValidPage(int32_t page) { return page >= 1 && page <= kPageCount; }

// Done, or Refused with the first fault found ("segment 3: ramp rate must be
// above 0"): segment_count 1..16, then the header, then the first
// segment_count slots.  A segment other than Call must have call_program 0.
Outcome CheckPageLoad(const Page& page);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_PAGE_RULES_H_
