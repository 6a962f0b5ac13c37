#include "simulator/exchange/unit_snapshot.h"

namespace sim {
namespace {

// The mode code of the segment that runs, -1 when no program runs.
int RunningMode(const ControllerModel& model) {
  if (!model.Program().Running()) return -1;
  return static_cast<int>(model.Program().RunningMode(model.Pages()));
}

}  // namespace

panel::UnitSnapshot UnitSnapshotOf(const ControllerUnit& unit, double nowSeconds) {
  panel::UnitSnapshot s;
  s.unit = unit.UnitId();
  s.timeSeconds = nowSeconds;
  s.live = unit.Model().Live();
  s.mode = RunningMode(unit.Model());
  s.commandCount = unit.CommandCount();
  s.loadedPages = unit.LoadedPages();
  return s;
}

panel::UnitPages UnitPagesOf(const ControllerUnit& unit) {
  return panel::UnitPages{unit.UnitId(), unit.StoredPages()};
}

panel::TrendPoint TrendPointOf(const ControllerUnit& unit, int64_t second) {
  const protocol::LiveRecord r = unit.Model().Live();
  panel::TrendPoint point;
  point.t = second;
  point.pv = r.pv;
  point.sv = r.sv;
  point.op = r.op;
  point.page = r.current_page;
  point.segment = r.segment_index;
  point.mode = RunningMode(unit.Model());
  point.running = (r.status_register & protocol::kStatusRunning) != 0;
  return point;
}

}  // namespace sim
