// One simulated temperature controller: the process, its PID loop, the
// program pages and the executor, stepped through simulated time by whoever
// owns it.  Not thread-safe and no clock of its own: the library wraps it
// with both, tests step it directly.
#ifndef SONDEX_CALVION_CONTROLLER_MODEL_H_
#define SONDEX_CALVION_CONTROLLER_MODEL_H_

#include <cstdint>

#include "calvion/controller.h"
#include "calvion/pid_loop.h"
#include "calvion/program_executor.h"
#include "calvion/program_pages.h"
#include "calvion/thermal_process.h"
#include "device_api/calvion_api.h"

namespace calvion {

// Bits of the status register.
constexpr int32_t kStatusRunning = 1 << 0;
constexpr int32_t kStatusHolding = 1 << 1;
constexpr int32_t kStatusProgramEnded = 1 << 2;
constexpr int32_t kStatusEventOutput = 1 << 3;
constexpr int32_t kStatusFault = 1 << 4;

constexpr int32_t kFaultNone = 0;
constexpr int32_t kFaultSensorBreak = 1;     // the reading left the range
constexpr int32_t kFaultProgramNesting = 2;  // a program called pages too deep

constexpr int32_t kControllerType = 1;  // single-loop PID temperature controller

class ControllerModel {
 public:
  Outcome SetPoint(double sv, int32_t autoMode);
  Outcome LoadPage(const PageLoad& load) { return pages_.Load(load); }
  void ClearAllPages() { pages_.ClearAll(); }
  Outcome StartProgram(int32_t page, int32_t autoMode);
  void StopProgram();

  void Advance(double seconds);
  TemperatureTelemetry Telemetry() const;

  double Now() const { return now_; }
  double Pv() const { return process_.Pv(); }
  double Sv() const;
  double Op() const { return output_; }
  bool Automatic() const { return automatic_; }
  int32_t FaultCode() const;
  const ProgramExecutor& Program() const { return executor_; }
  const ProgramPages& Pages() const { return pages_; }
  ThermalProcess& Process() { return process_; }

 private:
  void StepOnce(double seconds);

  ProgramPages pages_;
  ProgramExecutor executor_;
  ThermalProcess process_;
  PidLoop pid_;
  double now_ = 0;
  double localSv_ = kAmbientCelsius;
  double output_ = 0;
  bool automatic_ = true;
  bool sensorBreak_ = false;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_CONTROLLER_MODEL_H_
