// The two pages the sondex script loads, as the program builds them, for
// tests that run them through the controller: main page 1 calls sub page 2
// three times.
#ifndef SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_
#define SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_

#include <vector>

#include "device_api/calvion_api.h"
#include "program_table/demo_pages.h"

namespace testpages {

inline TemperatureProgramCommand Segment(SegmentMode mode, double target, double parameter,
                                         int event = 0, int callProgram = 0, int callCycles = 0) {
  return TemperatureProgramCommand{target, parameter, static_cast<int32_t>(mode), event,
                                   callProgram, callCycles};
}

inline std::vector<TemperatureProgramCommand> MainPage() {
  const MainProgramPage page = BuildMainProgramPage();
  return {page.begin(), page.end()};
}

inline std::vector<TemperatureProgramCommand> SubPage() {
  const SubProgramPage page = BuildSubProgramPage();
  return {page.begin(), page.end()};
}

}  // namespace testpages

#endif  // SONDEX_TESTS_SUPPORT_DEMO_PAGES_FOR_TESTS_H_
