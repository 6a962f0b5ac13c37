/*
 * Nothing here runs the model in the background: simulated time moves only when a call arrives,
 * takes mutex_ and runs CatchUp before it touches model_.
 */
#include "simulator/simulated_controller.h"

namespace sim {

SimulatedController::SimulatedController(double speed) : speed_(speed), poweredOn_(Clock::now()) {}

// The target comes from the total time since poweredOn_, so rounding doesn't build up over calls.
// At speed 100, 2.5 s after construction, the target is 250; a model at 240 advances by 10.
void SimulatedController::CatchUp() {
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - poweredOn_).count();
  const double lag = wallSeconds * speed_ - model_.Now();
  // A model already at or past the target stays put, so Advance never gets a zero or negative
  // step.
  if (lag > 0) model_.Advance(lag);
}

Outcome SimulatedController::SetPoint(double sv, int32_t autoMode) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  return model_.SetPoint(sv, autoMode);
}

Outcome SimulatedController::LoadPage(const PageLoad& load) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  return model_.LoadPage(load);
}

Outcome SimulatedController::ClearAllPages() {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  model_.ClearAllPages();
  return Outcome::Done();
}

Outcome SimulatedController::StartProgram(int32_t page, int32_t autoMode) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  return model_.StartProgram(page, autoMode);
}

Outcome SimulatedController::StopProgram() {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  model_.StopProgram();
  return Outcome::Done();
}

TemperatureTelemetry SimulatedController::ReadTelemetry() {
  std::lock_guard<std::mutex> lock(mutex_);
  CatchUp();
  return model_.Telemetry();
}

}  // namespace sim
