// The two pages the sondex script loads, for tests that run them through the
// controller: main page 1 calls sub page 2 three times.
#ifndef SONDEX_CALVION_TEST_PAGES_H_
#define SONDEX_CALVION_TEST_PAGES_H_

#include <vector>

#include "device_api/calvion_api.h"

namespace calvion {
namespace testpages {

inline TemperatureProgramCommand Segment(SegmentMode mode, double target, double parameter,
                                         int event = 0, int callProgram = 0, int callCycles = 0) {
  return TemperatureProgramCommand{target, parameter, static_cast<int32_t>(mode), event,
                                   callProgram, callCycles};
}

inline std::vector<TemperatureProgramCommand> MainPage() {
  return {
      Segment(SegmentMode::RampRate, 30, 5),
      Segment(SegmentMode::Dwell, 0, 120000),
      Segment(SegmentMode::RampTime, 50, 60000),
      Segment(SegmentMode::Dwell, 0, 120000),
      Segment(SegmentMode::Step, 72, 0, 1),
      Segment(SegmentMode::Call, 0, 0, 0, 2, 3),
      Segment(SegmentMode::RampRate, 25, 2),
      Segment(SegmentMode::End, 0, 0, 1),
  };
}

inline std::vector<TemperatureProgramCommand> SubPage() {
  return {
      Segment(SegmentMode::RampRate, 48, 3),
      Segment(SegmentMode::Dwell, 0, 15000),
      Segment(SegmentMode::RampRate, 40, 3),
      Segment(SegmentMode::End, 0, 0),
  };
}

}  // namespace testpages
}  // namespace calvion

#endif  // SONDEX_CALVION_TEST_PAGES_H_
