/*
 * Publishes the fault state as immutable snapshots: Apply copies the present one, changes the copy
 * and swaps the pointer under the mutex, so readers keep what they hold. Scheduled changes wait in
 * a sorted list until ApplyDue passes them through the same Apply.
 */
#include "simulator/exchange/fault_board.h"

#include <algorithm>
#include <utility>

namespace sim {

FaultBoard::FaultBoard(const std::vector<FaultChange>& initial) {
  FaultState state;
  for (const FaultChange& change : initial) {
    if (CheckFaultChange(change).empty()) ApplyFaultChange(change, &state);
  }
  state_ = std::make_shared<const FaultState>(std::move(state));
}

bool FaultBoard::Apply(const FaultChange& change, std::string* error) {
  const std::string problem = CheckFaultChange(change);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::make_shared<FaultState>(*state_);
  // Nothing changed, so the copy is dropped and the generation stays, which spares readers a
  // refresh.
  if (!ApplyFaultChange(change, next.get())) return true;
  next->generation = state_->generation + 1;
  state_ = std::move(next);
  generation_.store(state_->generation, std::memory_order_release);
  return true;
}

std::shared_ptr<const FaultState> FaultBoard::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void FaultBoard::Schedule(const std::vector<ScheduledFault>& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.insert(pending_.end(), faults.begin(), faults.end());
  // Stable, so changes due at the same time keep their order across separate calls too.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const ScheduledFault& a, const ScheduledFault& b) { return a.atSeconds < b.atSeconds; });
}

int FaultBoard::ApplyDue(double simulatedSeconds) {
  std::vector<ScheduledFault> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto end = pending_.begin();
    while (end != pending_.end() && end->atSeconds <= simulatedSeconds) ++end;
    // Copied out so that the lock is released before Apply, which takes the same mutex and would
    // otherwise deadlock.
    due.assign(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
  }
  int applied = 0;
  for (const ScheduledFault& fault : due) {
    std::string error;
    // A change that alters nothing still counts as applied; a refused one does not, but is
    // forgotten as well.
    if (Apply(fault.change, &error)) ++applied;
  }
  return applied;
}

std::vector<ScheduledFault> FaultBoard::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

}  // namespace sim
