// The one fault state while controller-sim runs (simulator/faults/
// fault_kinds.h), where its setters meet its reader: set at start-up from
// the command line, switched from the front panel's API (HTTP thread) and
// from the --fault schedule (Modbus thread); read by the Modbus thread on
// every request and tick.
#ifndef SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_
#define SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/faults/fault_kinds.h"

namespace sim {

class FaultBoard {
 public:
  // Starts from initial applied in order, as generation 0: what the
  // command line sets before any switch.  Changes CheckFaultChange refuses
  // are left out (the options parser has refused them already).
  explicit FaultBoard(const std::vector<FaultChange>& initial = {});

  // Any thread.  Applies change; returns false with *error set (one line)
  // when CheckFaultChange refuses it, and then changes nothing.  A change
  // that leaves everything as it was does not count as a change.
  bool Apply(const FaultChange& change, std::string* error);

  // Any thread.  Every fault as it stands; a copy that later changes leave
  // alone.
  std::shared_ptr<const FaultState> State() const;
  // Any thread, lock-free: State()->generation without taking the copy, so
  // a reader that keeps a copy sees cheaply when it is out of date.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Adds changes to run later; they run in time order, those due at the
  // same time in the order given.
  void Schedule(const std::vector<ScheduledFault>& faults);
  // Modbus thread, with the present simulated time: applies every scheduled
  // change due by then and forgets it.  Returns how many it applied.
  int ApplyDue(double simulatedSeconds);
  // Any thread: the scheduled changes still to come, in the order they run.
  std::vector<ScheduledFault> Pending() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const FaultState> state_;
  std::atomic<uint64_t> generation_{0};
  std::vector<ScheduledFault> pending_;  // sorted by atSeconds, stable
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_
