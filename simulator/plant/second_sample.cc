/*
 * Builds the per-second sample by asking the unit's model once for its live record and taking
 * temperatures and output from the model itself.
 */
#include "simulator/plant/second_sample.h"

#include "simulator/plant/controller_unit.h"

namespace sim {

SecondSample SampleOf(const ControllerUnit& unit, int64_t second) {
  const ControllerModel& model = unit.Model();
  const protocol::LiveRecord live = model.Live();
  SecondSample sample;
  sample.second = second;
  sample.unit = unit.UnitId();
  sample.pv = model.Pv();
  sample.sv = model.Sv();
  sample.op = model.EffectiveOutput();
  sample.program = live.program_number;
  sample.page = live.current_page;
  sample.segment = live.segment_index;
  sample.cycle = live.cycle;
  sample.status = live.status_register;
  // The mode is worked out from the program's state and the stored pages, not taken from live.
  sample.mode = static_cast<int>(model.Program().RunningMode(model.Pages()));
  return sample;
}

}  // namespace sim
