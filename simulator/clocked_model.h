// The controller model on simulated time: the server brings it up to the
// present before every request and on a periodic timer, and each whole
// simulated second it passes goes to the trace.  One thread only (the
// server's); time is given, not read, so tests step it.
#ifndef SONDEX_SIMULATOR_CLOCKED_MODEL_H_
#define SONDEX_SIMULATOR_CLOCKED_MODEL_H_

#include <cstdint>

#include "simulator/controller_model.h"
#include "simulator/trace_writer.h"

namespace sim {

class ClockedModel {
 public:
  // trace may be null; it must outlive this object.  Writes the row of
  // second 0 at once.
  explicit ClockedModel(TraceWriter* trace);

  // Advances the model to simulatedSeconds since power-on (never backwards),
  // stopping at each whole second on the way for its trace row, then
  // flushes the trace.
  void AdvanceTo(double simulatedSeconds);

  ControllerModel& Model() { return model_; }

 private:
  ControllerModel model_;
  TraceWriter* trace_;
  int64_t nextRow_ = 1;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_CLOCKED_MODEL_H_
