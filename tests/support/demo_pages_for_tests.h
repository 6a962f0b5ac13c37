// The two pages the sondex script loads, as the program builds them, for
// tests that run them through the controller: main page 1 calls sub page 2
// three times.
#ifndef SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_
#define SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_

#include <algorithm>
#include <optional>
#include <vector>

#include "controller_protocol/page.h"
#include "device_api/calvion_api.h"
#include "program_table/demo_pages.h"

namespace testpages {

inline TemperatureProgramCommand Segment(SegmentMode mode, double target, double parameter,
                                         int event = 0, int callProgram = 0, int callCycles = 0) {
  return TemperatureProgramCommand{target, parameter, static_cast<int32_t>(mode), event,
                                   callProgram, callCycles};
}

// The same, by the map's mode codes (controller_protocol/), which the
// simulator's own code names.
inline TemperatureProgramCommand Segment(protocol::SegmentMode mode, double target, double parameter,
                                         int event = 0, int callProgram = 0, int callCycles = 0) {
  return Segment(static_cast<SegmentMode>(mode), target, parameter, event, callProgram, callCycles);
}

inline std::vector<TemperatureProgramCommand> MainPage() {
  const MainProgramPage page = BuildMainProgramPage();
  return {page.begin(), page.end()};
}

inline std::vector<TemperatureProgramCommand> SubPage() {
  const SubProgramPage page = BuildSubProgramPage();
  return {page.begin(), page.end()};
}

// The controller's page (controller_protocol/page.h) holding segments, for
// the simulator's tests, which do not link the library that converts them
// (calvion/api/device_records.h).  count is its segment_count: the number of
// segments unless a test gives another; at most 16 segments are copied.
inline protocol::Page PageOf(const std::vector<TemperatureProgramCommand>& segments, int32_t page,
                             int32_t cycles, int32_t first, int32_t endType,
                             std::optional<int32_t> count = std::nullopt) {
  protocol::Page out;
  out.page = page;
  out.cycle_count = cycles;
  out.is_first_page = first;
  out.end_type = endType;
  out.segment_count = count.value_or(static_cast<int32_t>(segments.size()));
  for (size_t i = 0; i < std::min(segments.size(), out.slots.size()); ++i) {
    const TemperatureProgramCommand& c = segments[i];
    out.slots[i] = {c.target, c.parameter, c.mode, c.event_output, c.call_program, c.call_cycles};
  }
  return out;
}

}  // namespace testpages

#endif  // SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_
