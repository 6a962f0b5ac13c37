/*
 * Builds the demo's two program pages as fixed arrays, returned by value with no shared state. The
 * main page's sixth record calls the sub page through kSubProgramPage, the constant that
 * kSubPageLoad also uses, so call and load agree on the number.
 */
#include "program_table/demo_pages.h"

namespace {

// The mode comes first here but third in the record, after target and parameter; the positional
// initializer relies on the record's field order.
TemperatureProgramCommand Segment(SegmentMode mode, double target, double parameter,
                                  std::int32_t eventOutput, std::int32_t callProgram = 0,
                                  std::int32_t callCycles = 0) {
  return TemperatureProgramCommand{target, parameter, static_cast<std::int32_t>(mode),
                                   eventOutput, callProgram, callCycles};
}

}  // namespace

MainProgramPage BuildMainProgramPage() {
  return {{
      Segment(SegmentMode::RampRate, 30.0, 5.0, 1),         // 5 ℃/min
      Segment(SegmentMode::Dwell, 0.0, 120000.0, 1),        // 120 s
      Segment(SegmentMode::RampTime, 50.0, 60000.0, 1),     // over 60 s
      Segment(SegmentMode::Dwell, 0.0, 120000.0, 1),        // 120 s
      Segment(SegmentMode::Step, 72.0, 0.0, 1),
      // A Call segment's event output is ignored.
      Segment(SegmentMode::Call, 0.0, 0.0, 0, kSubProgramPage, 3),
      Segment(SegmentMode::RampRate, 25.0, 2.0, 1),         // 2 ℃/min
      Segment(SegmentMode::End, 0.0, 0.0, 1),
  }};
}

SubProgramPage BuildSubProgramPage() {
  return {{
      Segment(SegmentMode::RampRate, 48.0, 3.0, 0),   // 3 ℃/min
      Segment(SegmentMode::Dwell, 0.0, 15000.0, 0),   // 15 s
      Segment(SegmentMode::RampRate, 40.0, 3.0, 0),   // 3 ℃/min
      Segment(SegmentMode::End, 0.0, 0.0, 0),
  }};
}
