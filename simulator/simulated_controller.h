// The controller model on a wall clock: every command first brings the model
// up to the present simulated time.  Safe to call from several threads (the
// listener samples while the program sends commands).
#ifndef SONDEX_SIMULATOR_SIMULATED_CONTROLLER_H_
#define SONDEX_SIMULATOR_SIMULATED_CONTROLLER_H_

#include <chrono>
#include <mutex>

#include "controller_protocol/controller.h"
#include "simulator/controller_model.h"

namespace sim {

class SimulatedController final : public protocol::Controller {
 public:
  // speed: simulated seconds per wall-clock second.
  explicit SimulatedController(double speed);

  Outcome SetPoint(double sv, int32_t autoMode) override;
  Outcome LoadPage(const PageLoad& load) override;
  Outcome ClearAllPages() override;
  Outcome StartProgram(int32_t page, int32_t autoMode) override;
  Outcome StopProgram() override;
  TemperatureTelemetry ReadTelemetry() override;

 private:
  void CatchUp();  // with mutex_ held

  using Clock = std::chrono::steady_clock;
  const double speed_;
  const Clock::time_point poweredOn_;
  std::mutex mutex_;
  ControllerModel model_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_SIMULATED_CONTROLLER_H_
