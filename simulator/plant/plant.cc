/*
 * Moves all units through one simulated clock, lets neighbouring zones exchange heat, samples the
 * units once per simulated second and carries register writes to them. A write is staged first,
 * then stored if it changes program memory, and committed last, so a refusal or a failed store
 * leaves the unit as it was. In each time step all models advance before heat flows between them.
 * The samples stay in lastSecond_, from which the trace rows are written and which the observer
 * receives.
 */
#include "simulator/plant/plant.h"

#include <algorithm>

namespace sim {

Plant::Plant(const std::vector<uint8_t>& unitIds, double coupling, TraceWriter* trace)
    : coupling_(coupling), trace_(trace) {
  indexOf_.fill(-1);
  for (uint8_t id : unitIds) {
    indexOf_[id] = static_cast<int16_t>(units_.size());
    units_.push_back(std::make_unique<ControllerUnit>(id));
  }
  Sample(0);
  if (trace_ != nullptr) trace_->Flush();
}

ControllerUnit* Plant::Find(uint8_t unitId) {
  // An id without a unit has index -1 and gives null.
  const int16_t index = indexOf_[unitId];
  return index < 0 ? nullptr : units_[index].get();
}

void Plant::ForgetConnection(ConnectionId connection) {
  for (const auto& unit : units_) unit->ForgetConnection(connection);
}

ExceptionCode Plant::Write(ControllerUnit* unit, uint16_t address, const std::vector<uint16_t>& values,
                           ConnectionId connection) {
  StagedWrite staged = unit->StageWrite(address, values, connection);
  if (staged.exception != 0) return staged.exception;
  if (staged.programMemoryChanged && store_ != nullptr) {
    std::vector<StoredUnit> memory = ProgramMemory();
    // The unit still holds its old model here, so its entry is replaced by the staged model's
    // pages. memory is built in the order of units_, which makes i the same unit in both.
    for (size_t i = 0; i < units_.size(); ++i) {
      if (units_[i].get() == unit) memory[i].pages = ControllerUnit::MemoryPagesOf(*staged.model);
    }
    if (!store_->Store(memory)) return protocol::kExServerDeviceFailure;
  }
  unit->Commit(std::move(staged));
  return 0;
}

std::vector<StoredUnit> Plant::ProgramMemory() const {
  std::vector<StoredUnit> memory;
  for (const auto& unit : units_) {
    memory.push_back(StoredUnit{unit->UnitId(), ControllerUnit::MemoryPagesOf(unit->Model())});
  }
  return memory;
}

void Plant::AdvanceTo(double simulatedSeconds) {
  bool wrote = false;
  while (now_ < simulatedSeconds) {
    const double boundary = std::min(simulatedSeconds, static_cast<double>(nextRow_));
    const bool last = boundary - now_ <= ThermalProcess::kMaxStepSeconds;
    const double dt = last ? boundary - now_ : ThermalProcess::kMaxStepSeconds;
    for (const auto& unit : units_) unit->Model().Advance(dt);
    ExchangeHeat(dt);
    // The last step lands on the boundary itself instead of adding dt, so rounding cannot leave
    // now_ just short of the second to be sampled.
    now_ = last ? boundary : now_ + dt;
    if (now_ >= static_cast<double>(nextRow_)) {
      Sample(nextRow_);
      if (secondObserver_) secondObserver_(lastSecond_);
      ++nextRow_;
      wrote = true;
    }
  }
  if (wrote && trace_ != nullptr) trace_->Flush();
}

// Each neighbour pair in list order: the load of each moves towards the
// other's by coupling x seconds x their difference, computed from the
// temperatures before the step so that the order of the pairs does not
// matter.  No heat is made or lost: what one zone gains the other loses.
void Plant::ExchangeHeat(double seconds) {
  if (coupling_ <= 0 || units_.size() < 2) return;
  std::vector<double> change(units_.size(), 0.0);
  for (size_t i = 0; i + 1 < units_.size(); ++i) {
    const double flow = coupling_ * seconds *
                        (units_[i + 1]->Model().Pv() - units_[i]->Model().Pv());
    change[i] += flow;
    change[i + 1] -= flow;
  }
  for (size_t i = 0; i < units_.size(); ++i) units_[i]->Model().Process().AddToLoad(change[i]);
}

void Plant::Sample(int64_t second) {
  lastSecond_.clear();
  for (const auto& unit : units_) lastSecond_.push_back(SampleOf(*unit, second));
  if (trace_ == nullptr) return;
  for (const SecondSample& sample : lastSecond_) trace_->Row(sample);
}

}  // namespace sim
