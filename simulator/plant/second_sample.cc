#include "simulator/plant/second_sample.h"

#include "simulator/plant/controller_unit.h"

namespace sim {

SecondSample SampleOf(const ControllerUnit& unit, int64_t second) {
  const ControllerModel& model = unit.Model();
  const TemperatureTelemetry t = model.Telemetry();
  SecondSample sample;
  sample.second = second;
  sample.unit = unit.UnitId();
  sample.pv = t.pv;
  sample.sv = t.sv;
  sample.op = t.op;
  sample.program = t.program_number;
  sample.page = t.current_page;
  sample.segment = t.segment_index;
  sample.cycle = t.cycle;
  sample.status = t.status_register;
  sample.mode = static_cast<int>(model.Program().RunningMode(model.Pages()));
  return sample;
}

}  // namespace sim
