#include "simulator/model/pid_loop.h"

#include <algorithm>

namespace sim {
namespace {

constexpr double kGainPercentPerDegree = 12.0;
constexpr double kIntegralSeconds = 90.0;
constexpr double kDerivativeSeconds = 8.0;
// The derivative acts through a lag of a fraction of its own time, else the
// heater's quick response makes it chatter between the output limits.
constexpr double kDerivativeFilterSeconds = kDerivativeSeconds / 8.0;

}  // namespace

double PidLoop::Update(double sv, double pv, double seconds) {
  if (!primed_) {
    lastPv_ = pv;
    primed_ = true;
  }
  const double error = sv - pv;
  if (tracking_) {
    // Only now is the set-point known that automatic mode will hold.
    integral_ = std::clamp(trackedOutput_ - kGainPercentPerDegree * error, 0.0, 100.0);
    tracking_ = false;
  }
  // Derivative on the measurement: a set-point step does not kick the output.
  if (seconds > 0) {
    const double raw = -kGainPercentPerDegree * kDerivativeSeconds * (pv - lastPv_) / seconds;
    derivative_ += (raw - derivative_) * seconds / (kDerivativeFilterSeconds + seconds);
  }
  lastPv_ = pv;
  const double derivative = derivative_;

  const double proportional = kGainPercentPerDegree * error;
  const double candidate = integral_ + kGainPercentPerDegree * error * seconds / kIntegralSeconds;
  const double unclamped = proportional + candidate + derivative;
  // Integrate only while that does not push the output further into a limit.
  if ((unclamped < 100.0 || error < 0) && (unclamped > 0.0 || error > 0)) {
    integral_ = std::clamp(candidate, 0.0, 100.0);
  }
  return std::clamp(proportional + integral_ + derivative, 0.0, 100.0);
}

void PidLoop::Track(double outputPercent, double pv) {
  trackedOutput_ = outputPercent;
  tracking_ = true;
  lastPv_ = pv;
  derivative_ = 0;
  primed_ = true;
}

}  // namespace sim
