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
  const protocol::LiveRecord r = unit.Live();
  panel::UnitSnapshot s;
  s.unit = unit.UnitId();
  s.timeSeconds = nowSeconds;
  s.pv = r.pv;
  s.pv2 = r.pv2;
  s.sv = r.sv;
  s.sensor = r.sensor;
  s.op = r.op;
  s.autoManual = r.autoManual;
  s.status = r.status;
  s.positionValid = r.positionValid;
  s.programNumber = r.programNumber;
  s.currentPage = r.currentPage;
  s.segmentIndex = r.segmentIndex;
  s.cycle = r.cycle;
  s.remainingSeconds = r.remainingSeconds;
  s.mode = RunningMode(unit.Model());
  s.faultCode = r.faultCode;
  s.phaseCurrentA = r.phaseCurrentA;
  s.phaseCurrentB = r.phaseCurrentB;
  s.phaseCurrentC = r.phaseCurrentC;
  s.rangeFrom = r.rangeFrom;
  s.rangeTo = r.rangeTo;
  s.controllerType = r.controllerType;
  s.commandCount = unit.CommandCount();
  s.loadedPages = unit.LoadedPages();
  return s;
}

panel::UnitPages UnitPagesOf(const ControllerUnit& unit) {
  panel::UnitPages pages;
  pages.unit = unit.UnitId();
  for (StoredPage& stored : unit.StoredPages()) {
    panel::PageSnapshot page;
    page.page = stored.page;
    page.cycleCount = stored.cycleCount;
    page.isFirstPage = stored.isFirstPage;
    page.endType = stored.endType;
    page.segments = std::move(stored.segments);
    pages.pages.push_back(std::move(page));
  }
  return pages;
}

panel::TrendPoint TrendPointOf(const SecondSample& sample) {
  const bool running = (sample.status & protocol::kStatusRunning) != 0;
  panel::TrendPoint point;
  point.t = sample.second;
  point.pv = static_cast<float>(sample.pv);
  point.sv = static_cast<float>(sample.sv);
  point.op = static_cast<float>(sample.op);
  point.page = sample.page;
  point.segment = sample.segment;
  point.mode = running ? sample.mode : -1;
  point.running = running;
  return point;
}

}  // namespace sim
