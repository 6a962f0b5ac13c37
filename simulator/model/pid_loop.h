// The controller's PID loop: output in percent from set-point and measured
// value, with the integral kept from winding up at the output limits.
#ifndef SONDEX_SIMULATOR_MODEL_PID_LOOP_H_
#define SONDEX_SIMULATOR_MODEL_PID_LOOP_H_

namespace sim {

class PidLoop {
 public:
  double Update(double sv, double pv, double seconds);
  // Makes the next automatic output continue from this one, so switching
  // from manual to automatic does not bump the output.
  void Track(double outputPercent, double pv);

 private:
  double integral_ = 0;  // in percent of output
  double lastPv_ = 0;
  double derivative_ = 0;  // filtered, in percent of output
  bool primed_ = false;
  double trackedOutput_ = 0;
  bool tracking_ = false;  // the next Update starts from trackedOutput_
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_PID_LOOP_H_
