// One simulated temperature controller: the process, its PID loop, the
// program pages and the executor, stepped through simulated time by whoever
// owns it.  Not thread-safe and no clock of its own: a ControllerUnit owns
// one and the plant steps it; tests step it directly.  Copyable, so that a
// request can be tried on a copy and kept only when it was accepted.
#ifndef SONDEX_SIMULATOR_MODEL_CONTROLLER_MODEL_H_
#define SONDEX_SIMULATOR_MODEL_CONTROLLER_MODEL_H_

#include <cstdint>

#include "controller_protocol/live_fields.h"
#include "controller_protocol/page.h"
#include "controller_protocol/register_map.h"
#include "simulator/model/pid_loop.h"
#include "simulator/model/program_executor.h"
#include "simulator/model/program_pages.h"
#include "simulator/model/thermal_process.h"
#include "simulator/faults/fault_kinds.h"

namespace sim {

using protocol::kFaultNone;
using protocol::kFaultProgramNesting;
using protocol::kFaultSensorBreak;
using protocol::kStatusEventOutput;
using protocol::kStatusFault;
using protocol::kStatusHolding;
using protocol::kStatusProgramEnded;
using protocol::kStatusRunning;

constexpr int32_t kControllerType = 1;  // single-loop PID temperature controller
// What register 14 reads while the sensor-break fault is on: a broken
// thermocouple drives its input upscale, far outside the range 0..400.
constexpr double kBrokenSensorReading = 9999.0;

class ControllerModel {
 public:
  Outcome SetPoint(double sv, int32_t autoMode);
  Outcome LoadPage(const Page& load) { return pages_.Load(load); }
  // Stops a running program first.
  void ClearAllPages();
  // Replaces a running program.
  Outcome StartProgram(int32_t page, int32_t autoMode);
  void StopProgram();
  // Auto/manual alone, as register 273 sets it: the set-point and a running
  // program stay; in manual the output stays where it is.
  void SetAutomatic(bool automatic) { automatic_ = automatic; }

  // The unit faults switched from outside (the front panel, --fault): each
  // holds until it is switched off, and then the unit works as before.
  //   sensor-break  the sensor reads kBrokenSensorReading whatever the
  //                 load's temperature: fault code 1, status bit 4, the
  //                 heater cut and the output read as 0
  //   phase-loss    that heater phase carries no current and the heater
  //                 gives two thirds of its power
  //   stuck-output  the output stays at the value it had, whatever the loop
  //                 or the operator asks
  void SetFaults(const ActiveFaults& faults) { faults_ = faults; }

  void Advance(double seconds);
  // Every live register (controller_protocol/live_fields.h) as a read now
  // returns it.
  protocol::LiveRecord Live() const;

  double Now() const { return now_; }
  double Pv() const { return process_.Pv(); }
  double Sv() const;
  double Op() const { return output_; }
  // The output the heater gets and the registers show (0 while the sensor
  // is broken).
  double EffectiveOutput() const { return SensorBroken() ? 0.0 : output_; }
  bool Automatic() const { return automatic_; }
  int32_t FaultCode() const;
  // A program was started since power-on: its position fields mean something.
  bool PositionValid() const { return executor_.Started(); }
  // Bit p-1 set when page p is loaded (protocol::Loaded).
  uint16_t LoadedPages() const;
  const ProgramExecutor& Program() const { return executor_; }
  const ProgramPages& Pages() const { return pages_; }
  ThermalProcess& Process() { return process_; }
  const ThermalProcess& Process() const { return process_; }

 private:
  void StepOnce(double seconds);
  bool SensorBroken() const { return sensorBreak_ || faults_.On(FaultKind::SensorBreak); }

  ProgramPages pages_;
  ProgramExecutor executor_;
  ThermalProcess process_;
  PidLoop pid_;
  double now_ = 0;
  double localSv_ = kAmbientCelsius;
  double output_ = 0;
  bool automatic_ = true;
  bool sensorBreak_ = false;  // the reading left the range
  ActiveFaults faults_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_CONTROLLER_MODEL_H_
