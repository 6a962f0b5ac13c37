/*
 * Moves the model forward in pieces cut at whole seconds, so each trace row is taken at its own
 * second.
 */
#include "simulator/clocked_model.h"

namespace sim {

ClockedModel::ClockedModel(TraceWriter* trace) : trace_(trace) {
  if (trace_ != nullptr) {
    trace_->Row(0, model_);
    trace_->Flush();
  }
}

void ClockedModel::AdvanceTo(double simulatedSeconds) {
  if (simulatedSeconds <= model_.Now()) return;
  bool wrote = false;
  // Going from 1.5 to 3.2 advances by 0.5 and 1, writing rows 2 and 3; the 0.2 left follows the
  // loop.
  while (static_cast<double>(nextRow_) <= simulatedSeconds) {
    model_.Advance(static_cast<double>(nextRow_) - model_.Now());
    if (trace_ != nullptr) {
      trace_->Row(nextRow_, model_);
      wrote = true;
    }
    ++nextRow_;
  }
  model_.Advance(simulatedSeconds - model_.Now());
  if (wrote) trace_->Flush();
}

}  // namespace sim
