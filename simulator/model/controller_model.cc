#include "simulator/model/controller_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {
namespace {

uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

// Seconds left, as register 18 holds them: whole, 0 or more, at most what
// a signed 32-bit count holds.
uint32_t ClampToInt32(double value) {
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<uint32_t>(std::max(0.0, value));
}

}  // namespace

Outcome ControllerModel::SetPoint(double sv, int32_t autoMode) {
  if (!std::isfinite(sv) || sv < kRangeLow || sv > kRangeHigh) {
    return Outcome::Refused("set-point " + protocol::Outside(kRangeLow, kRangeHigh));
  }
  if (autoMode != 0 && autoMode != 1) return Outcome::Refused("autoMode must be 0 or 1");
  // A set-point given by hand takes over from a running program, as the
  // local set-point does on the device.
  executor_.Stop();
  localSv_ = sv;
  automatic_ = autoMode == 1;
  return Outcome::Done();
}

Outcome ControllerModel::StartProgram(int32_t page, int32_t autoMode) {
  if (autoMode != 0 && autoMode != 1) return Outcome::Refused("autoMode must be 0 or 1");
  // The program starts from the measured value, so the first ramp does not
  // begin with a jump.  A program that runs is replaced; a Reset end
  // returns to the local set-point, which no program changes while it runs.
  Outcome started = executor_.Start(pages_, page, process_.Pv(), localSv_);
  if (!started.ok) return started;
  automatic_ = autoMode == 1;
  if (!executor_.Running()) localSv_ = executor_.Sv();
  return started;
}

void ControllerModel::ClearAllPages() {
  // A program cannot run on from pages that are gone: it stops as StopProgram
  // stops it, its set-point kept.
  StopProgram();
  pages_.ClearAll();
}

void ControllerModel::StopProgram() {
  if (!executor_.Running()) return;
  executor_.Stop();
  localSv_ = executor_.Sv();
}

double ControllerModel::Sv() const { return executor_.Running() ? executor_.Sv() : localSv_; }

int32_t ControllerModel::FaultCode() const {
  if (SensorBroken()) return kFaultSensorBreak;
  if (executor_.State() == ProgramState::Faulted) return kFaultProgramNesting;
  return kFaultNone;
}

uint16_t ControllerModel::LoadedPages() const {
  uint16_t bits = 0;
  for (int32_t page = 1; page <= kPageCount; ++page) {
    if (protocol::Loaded(pages_.At(page))) bits = static_cast<uint16_t>(bits | (1u << (page - 1)));
  }
  return bits;
}

void ControllerModel::Advance(double seconds) {
  while (seconds > 0) {
    const double dt = std::min(seconds, ThermalProcess::kMaxStepSeconds);
    seconds -= dt;
    StepOnce(dt);
  }
}

void ControllerModel::StepOnce(double dt) {
  const bool wasRunning = executor_.Running();
  executor_.Advance(pages_, dt);
  if (wasRunning && !executor_.Running()) localSv_ = executor_.Sv();

  const double sv = Sv();
  if (automatic_ && !faults_.On(FaultKind::StuckOutput)) {
    output_ = pid_.Update(sv, process_.Pv(), dt);
  } else {
    // The loop follows the output it cannot move, so that it takes over
    // without a jump once it may again.
    pid_.Track(output_, process_.Pv());
  }
  // With the sensor broken the reading means nothing: the heater is cut
  // whatever the loop or the operator asks for.  A lost phase takes a third
  // of the heater's power.
  const double heating = faults_.On(FaultKind::PhaseLoss) ? EffectiveOutput() * 2.0 / 3.0 : EffectiveOutput();
  process_.Step(heating, dt);
  now_ += dt;

  const double pv = process_.Pv();
  sensorBreak_ = pv < kRangeLow || pv > kRangeHigh;
}

protocol::LiveRecord ControllerModel::Live() const {
  namespace pm = protocol;
  PhaseCurrents currents = ThermalProcess::Currents(EffectiveOutput());
  const int64_t lostPhase = faults_.Value(FaultKind::PhaseLoss);
  if (lostPhase == 'a') currents.a = 0;
  if (lostPhase == 'b') currents.b = 0;
  if (lostPhase == 'c') currents.c = 0;
  const int32_t fault = FaultCode();

  uint16_t status = 0;
  if (executor_.Running()) status |= kStatusRunning;
  if (executor_.Holding(pages_)) status |= kStatusHolding;
  if (executor_.State() == ProgramState::Ended) status |= kStatusProgramEnded;
  if (executor_.EventOutput()) status |= kStatusEventOutput;
  if (fault != kFaultNone) status |= kStatusFault;

  pm::LiveRecord r;
  r.identity = pm::kIdentityCode;
  r.map_version = pm::kMapVersion;
  r.controller_type = kControllerType;
  r.page_count = kPageCount;
  r.slots_per_page = kSlotsPerPage;
  r.range_from = static_cast<int16_t>(kRangeLow);
  r.range_to = static_cast<int16_t>(kRangeHigh);
  r.position_valid = PositionValid() ? 1 : 0;
  r.pv = static_cast<float>(process_.Pv());
  r.pv2 = static_cast<float>(process_.Pv2());
  r.sv = static_cast<float>(Sv());
  r.sensor = static_cast<float>(faults_.On(FaultKind::SensorBreak) ? kBrokenSensorReading
                                                                 : process_.Sensor(now_));
  r.op = static_cast<float>(EffectiveOutput());
  r.remaining_seconds = ClampToInt32(std::ceil(executor_.RemainingSeconds(pages_) - 1e-6));
  r.segment_index = Word(executor_.SegmentIndex());
  r.current_page = Word(executor_.CurrentPage());
  r.program_number = Word(executor_.ProgramNumber());
  r.status_register = status;
  r.cycle = Word(executor_.Cycle());
  r.phase_current_a = static_cast<float>(currents.a);
  r.phase_current_b = static_cast<float>(currents.b);
  r.phase_current_c = static_cast<float>(currents.c);
  r.auto_manual = automatic_ ? 1 : 0;
  r.fault_code = Word(fault);
  return r;
}

}  // namespace sim
