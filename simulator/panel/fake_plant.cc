/*
 * Plays one fixed program for each unit and turns simulated time into data for the panel.
 * AdvanceTo cuts the span into steps of at most a second and moves the shared clock now_ before it
 * calls Step, which finds the unit's place in the program, derives set point, output and
 * temperature under the active faults, and stores them in the unit's last snapshot. Trend points
 * are read from that snapshot during the steps; frames, client rows and the published plant are
 * built once, after them.
 */
#include "simulator/panel/fake_plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace panel {
namespace {

// The program every unit runs: main page 1 calls page 2 twice.
struct Phase {
  double seconds;
  int page;
  int segment;
  int cycle;
  int mode;
  double svFrom;
  double svTo;
  bool event;
};

// The rows are the run laid out in time, so a called page appears once per pass and segments that
// take no time have no row. The durations must agree with the segments in ProgramPages: 25 to 80
// at 20 ℃/min is 2.75 min, hence 165 s.
constexpr Phase kProgram[] = {
    {165, 1, 0, 1, 1, 25, 80, false},  // RampRate 20 ℃/min to 80
    {120, 1, 1, 1, 3, 80, 80, true},   // Dwell 2 min
    {60, 2, 0, 1, 2, 80, 60, false},   // Call page 2, pass 1: RampTime to 60 in 1 min
    {30, 2, 1, 1, 3, 60, 60, false},   //   Dwell 30 s
    {60, 2, 0, 2, 2, 60, 60, false},   // pass 2
    {30, 2, 1, 2, 3, 60, 60, false},
    {30, 1, 4, 1, 1, 40, 30, false},   // Step to 40 took no time; RampRate 20 ℃/min to 30
    {45, 1, 5, 1, 0, 30, 30, false},   // ended, a pause before the next run
};

// The length of one run with its closing pause, 540 s for this table; Step wraps time at this
// value.
double ProgramSeconds() {
  double total = 0;
  for (const Phase& phase : kProgram) total += phase.seconds;
  return total;
}

std::vector<PageSnapshot> ProgramPages() {
  PageSnapshot main;
  main.page = 1;
  main.cycleCount = 1;
  main.isFirstPage = 1;
  main.endType = 2;
  main.segments = {{80, 20, 1, 0, 0, 0},     {80, 120000, 3, 1, 0, 0}, {0, 0, 5, 0, 2, 2},
                   {40, 0, 4, 0, 0, 0},      {30, 20, 1, 0, 0, 0},     {0, 0, 0, 0, 0, 0}};
  PageSnapshot sub;
  sub.page = 2;
  sub.cycleCount = 1;
  sub.endType = 2;
  sub.segments = {{60, 60000, 2, 0, 0, 0}, {60, 30000, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  return {main, sub};
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (uint8_t byte : bytes) {
    // Only the first byte goes without a leading space, so 0 and 5 give "00 05". The buffer just
    // holds a space, two digits and the terminator.
    std::snprintf(digits, sizeof digits, out.empty() ? "%02x" : " %02x", byte);
    out += digits;
  }
  return out;
}

}  // namespace

FakePlant::FakePlant(std::vector<int> units, double speed) : speed_(speed) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit unit;
    unit.id = units[i];
    // Units start 50 s apart in list order: 0, 50, 100.
    unit.offset = 50.0 * static_cast<double>(i);
    units_.push_back(unit);
  }
}

void FakePlant::Step(Unit* unit, double seconds, const sim::ActiveFaults& faults) {
  UnitSnapshot& s = unit->last;
  const double total = ProgramSeconds();
  const double elapsed = now_ - unit->offset;
  // A unit whose start is still ahead gets -1, which matches no phase. Otherwise the run repeats:
  // 590 s after its start, a unit is 50 s into its second run.
  double within = elapsed < 0 ? -1 : std::fmod(elapsed, total);
  const Phase* phase = nullptr;
  double phaseStart = 0;
  for (const Phase& p : kProgram) {
    // On a match phaseStart stays at the start of the found phase, which the set point needs. At
    // 200 s the first row ends at 165, so the second is taken with phaseStart 165.
    if (within >= 0 && within < phaseStart + p.seconds) {
      phase = &p;
      break;
    }
    phaseStart += p.seconds;
  }
  // Mode 0 marks the closing pause: there is a phase, so page and segment are still shown, but the
  // program doesn't run.
  const bool running = phase != nullptr && phase->mode != 0;
  const double sv = phase == nullptr ? 25
                                     : phase->svFrom + (phase->svTo - phase->svFrom) *
                                                           std::min(1.0, (within - phaseStart) / phase->seconds);
  // One lost phase leaves two thirds of the heat: at full output the load then heads for 75 ℃
  // instead of 100.
  const double heating = faults.Value(sim::FaultKind::PhaseLoss) != 0 ? 2.0 / 3.0 : 1.0;
  // A broken sensor comes before a stuck output. With only the output stuck, neither branch runs
  // and op keeps its last value.
  if (faults.On(sim::FaultKind::SensorBreak)) {
    unit->op = 0;
  } else if (!faults.On(sim::FaultKind::StuckOutput)) {
    // A share for holding the set point plus a share for the error: sv 80 and pv 70 give 49.5 +
    // 60, clamped to 100.
    unit->op = std::clamp((sv - 25) * 0.9 + 6 * (sv - unit->pv), 0.0, 100.0);
  }
  // A first-order load: heated by the output, losing heat to 25 ℃.
  const double target = 25 + unit->op * heating * 0.75;
  // The exact solution for a constant target, so a short step stays in proportion; 40 s close
  // about 63 % of the gap.
  unit->pv += (target - unit->pv) * (1 - std::exp(-seconds / 40));

  s.unit = unit->id;
  s.timeSeconds = now_;
  s.pv = static_cast<float>(unit->pv);
  s.pv2 = static_cast<float>(unit->pv - 0.4);
  s.sv = static_cast<float>(sv);
  s.sensor = faults.On(sim::FaultKind::SensorBreak) ? 9999.0 : static_cast<float>(unit->pv + 0.05 * std::sin(now_));
  s.op = static_cast<float>(unit->op);
  s.autoManual = 1;
  s.positionValid = elapsed >= 0 ? 1 : 0;
  s.programNumber = elapsed >= 0 ? 1 : 0;
  s.currentPage = phase ? phase->page : 0;
  s.segmentIndex = phase ? phase->segment : 0;
  s.cycle = phase ? phase->cycle : 0;
  s.mode = running ? phase->mode : -1;
  // Leaves out the closing pause, so index 7 has to stay the last row of kProgram. At 100 s this
  // gives 540 - 45 - 100 = 395.
  s.remainingSeconds = running ? static_cast<uint32_t>(total - kProgram[7].seconds - within) : 0;
  s.status = static_cast<uint16_t>((running ? 1 : 0) | (phase && !running ? 4 : 0) |
                                   (running && phase->event ? 8 : 0) | (faults.On(sim::FaultKind::SensorBreak) ? 16 : 0));
  s.faultCode = faults.On(sim::FaultKind::SensorBreak) ? 1 : 0;
  const double amps = unit->op / 100.0 * 1.2;
  s.phaseCurrentA = static_cast<float>(faults.Value(sim::FaultKind::PhaseLoss) == 'a' ? 0 : amps);
  s.phaseCurrentB = static_cast<float>(faults.Value(sim::FaultKind::PhaseLoss) == 'b' ? 0 : amps * 0.98);
  s.phaseCurrentC = static_cast<float>(faults.Value(sim::FaultKind::PhaseLoss) == 'c' ? 0 : amps * 1.02);
  s.rangeFrom = 0;
  s.rangeTo = 400;
  s.controllerType = 1;
  s.commandCount = 3;
  s.loadedPages = 3;
}

void FakePlant::AdvanceTo(double simulatedSeconds, const sim::FaultState& faults, int64_t wallMs, PanelFeed* feed) {
  while (now_ < simulatedSeconds) {
    // Going from 0 to 2.5 takes steps of 1, 1 and 0.5. No step is longer than a second, so no
    // whole second's trend point is skipped.
    const double step = std::min(1.0, simulatedSeconds - now_);
    const int64_t before = static_cast<int64_t>(std::floor(now_));
    now_ += step;
    for (Unit& unit : units_) {
      Step(&unit, step, faults.Unit(unit.id));
      // A point is due when the step reached a new whole second. A step from 2.5 to 3.5 stamps it
      // 3, with the values at 3.5.
      if (static_cast<int64_t>(std::floor(now_)) > before) {
        const UnitSnapshot& s = unit.last;
        feed->AddTrendPoint(unit.id, {static_cast<int64_t>(std::floor(now_)), s.pv, s.sv, s.op, s.currentPage,
                                      s.segmentIndex, s.mode, (s.status & 1) != 0});
      }
    }
  }

  PlantSnapshot plant;
  plant.speed = speed_;
  for (Unit& unit : units_) {
    plant.units.push_back(unit.last);
    plant.pages.push_back({unit.id, ProgramPages()});
    ++unit.requests;
    const std::string peer = "127.0.0.1:" + std::to_string(50000 + unit.id);
    // Only the low byte of the count goes into the frame, so it returns to 0 after 255.
    const uint8_t tid = static_cast<uint8_t>(unit.requests);
    const uint8_t id = static_cast<uint8_t>(unit.id);
    feed->RecordFrame({wallMs, FrameDirection::Request, peer, unit.id, Hex({0, tid, 0, 0, 0, 6, id, 3, 0, 0, 0, 31})});
    // 31 registers make 62 data bytes; with unit, function and byte count the length is 65. Only
    // the first two data bytes are written out.
    feed->RecordFrame({wallMs, FrameDirection::Answer, peer, unit.id, Hex({0, tid, 0, 0, 0, 65, id, 3, 62, 0x43, 0x56})});
    plant.clients.push_back({peer, unit.requests, 0, "read 31 @ 0 unit " + std::to_string(unit.id), wallMs});
  }
  feed->Publish(std::move(plant));
}

}  // namespace panel
