// One unit at one whole simulated second: the one sample the plant takes
// each second, from which the trace writes its row and the front panel's
// trend its point, so that the two never tell a second differently.
#ifndef SONDEX_SIMULATOR_PLANT_SECOND_SAMPLE_H_
#define SONDEX_SIMULATOR_PLANT_SECOND_SAMPLE_H_

#include <cstdint>

namespace sim {

class ControllerUnit;

struct SecondSample {
  int64_t second = 0;  // whole simulated seconds since power-on
  uint8_t unit = 0;    // unit id
  // The model's values, before registers narrow them to binary32.
  double pv = 0;  // ℃
  double sv = 0;  // ℃
  double op = 0;  // %
  int program = 0;  // program number (22)
  int page = 0;     // page that runs (21)
  int segment = 0;  // segment index (20)
  int cycle = 0;    // (24)
  int status = 0;   // status register (23); bit 0 while a program runs
  int mode = 0;     // mode code of the segment that runs; 0 (End) when no program runs
};

// unit as it stands at whole simulated second `second`.  The plant's thread.
SecondSample SampleOf(const ControllerUnit& unit, int64_t second);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_SECOND_SAMPLE_H_
