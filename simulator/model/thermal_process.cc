#include "simulator/model/thermal_process.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Full output holds the load about 450 ℃ above ambient, past the top of the
// range, so a stuck output in manual mode can drive the reading out of range.
constexpr double kHeaterPowerPerPercent = 450.0 / 240.0 / 100.0;  // ℃/s of the load, per %
constexpr double kLoadLossSeconds = 240.0;     // load to ambient
constexpr double kHeaterCouplingSeconds = 50.0;  // heater to load, per unit of load mass
constexpr double kHeaterMass = 0.1;              // relative to the load
constexpr double kSecondPointLagSeconds = 40.0;

constexpr double kFullOutputAmps = 16.0;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

void ThermalProcess::Step(double outputPercent, double seconds) {
  const double output = std::clamp(outputPercent, 0.0, 100.0);
  while (seconds > 0) {
    const double dt = std::min(seconds, kMaxStepSeconds);
    seconds -= dt;
    const double coupling = (heater_ - load_) / kHeaterCouplingSeconds;
    const double loss = (load_ - kAmbientCelsius) / kLoadLossSeconds;
    heater_ += dt * (kHeaterPowerPerPercent * output - coupling) / kHeaterMass;
    load_ += dt * (coupling - loss);
    secondPoint_ += dt * (load_ - secondPoint_) / kSecondPointLagSeconds;
  }
}

void ThermalProcess::Reset(double celsius) {
  heater_ = load_ = secondPoint_ = celsius;
}

double ThermalProcess::Sensor(double simSeconds) const {
  const double noise = 0.06 * std::sin(2 * kPi * simSeconds / 7.3) +
                       0.04 * std::sin(2 * kPi * simSeconds / 2.9 + 1.3);
  return load_ + noise;
}

PhaseCurrents ThermalProcess::Currents(double outputPercent) {
  const double full = kFullOutputAmps * std::clamp(outputPercent, 0.0, 100.0) / 100.0;
  // A real three-phase heater is never quite balanced.
  return PhaseCurrents{full * 1.0, full * 0.985, full * 1.012};
}

}  // namespace sim
