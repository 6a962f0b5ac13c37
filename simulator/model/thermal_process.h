// The heated load the controller regulates: a heater element coupled to a
// load that loses heat to the ambient, and a second measuring point further
// out that lags the load.  Time only moves through Step.
#ifndef SONDEX_SIMULATOR_MODEL_THERMAL_PROCESS_H_
#define SONDEX_SIMULATOR_MODEL_THERMAL_PROCESS_H_

namespace sim {

constexpr double kAmbientCelsius = 25.0;

struct PhaseCurrents {
  double a = 0;
  double b = 0;
  double c = 0;
};

class ThermalProcess {
 public:
  // The longest step Step takes at once; longer spans are cut into these.
  static constexpr double kMaxStepSeconds = 0.1;

  void Step(double outputPercent, double seconds);

  // Heat that flows into the load from outside (a neighbouring zone), as the
  // change of the load's temperature it makes; negative when heat flows out.
  void AddToLoad(double celsius) { load_ += celsius; }

  // Jumps the whole process to one temperature, for tests.
  void Reset(double celsius);

  double Pv() const { return load_; }
  double Pv2() const { return secondPoint_; }
  // The raw reading: the load's temperature with the sensor's noise, which
  // depends only on the simulated time so that runs repeat exactly.
  double Sensor(double simSeconds) const;
  static PhaseCurrents Currents(double outputPercent);

 private:
  double heater_ = kAmbientCelsius;
  double load_ = kAmbientCelsius;
  double secondPoint_ = kAmbientCelsius;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_THERMAL_PROCESS_H_
