/*
 * Copies a unit's registers, pages and per-second samples into the plain records of the panel.
 * Both the snapshot and the trend point use mode -1 when no program runs, one by asking the
 * program, the other from the sample's status bit.
 */
#include "simulator/exchange/unit_snapshot.h"

namespace sim {
namespace {

// The mode code of the segment that runs, -1 when no program runs.
int RunningMode(const ControllerModel& model) {
  if (!model.Program().Running()) return -1;
  return static_cast<int>(model.Program().RunningMode(model.Pages()));
}

}  // namespace

UnitSnapshot UnitSnapshotOf(const ControllerUnit& unit, double nowSeconds) {
  UnitSnapshot s;
  s.unit = unit.UnitId();
  s.timeSeconds = nowSeconds;
  s.live = unit.Model().Live();
  s.mode = RunningMode(unit.Model());
  s.commandCount = unit.CommandCount();
  s.loadedPages = unit.LoadedPages();
  return s;
}

UnitPages UnitPagesOf(const ControllerUnit& unit) {
  return UnitPages{unit.UnitId(), unit.StoredPages()};
}

TrendPoint TrendPointOf(const SecondSample& sample) {
  const bool running = (sample.status & protocol::kStatusRunning) != 0;
  TrendPoint point;
  point.t = sample.second;
  point.pv = static_cast<float>(sample.pv);
  point.sv = static_cast<float>(sample.sv);
  point.op = static_cast<float>(sample.op);
  point.page = sample.page;
  point.segment = sample.segment;
  // The sample can carry a mode while stopped: mode 3 with the running bit clear becomes -1.
  point.mode = running ? sample.mode : -1;
  point.running = running;
  return point;
}

}  // namespace sim
