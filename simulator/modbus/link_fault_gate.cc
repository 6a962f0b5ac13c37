/*
 * Counts requests towards the automatic stop and looks up forced exceptions, both against the link
 * faults last taken.
 */
#include "simulator/modbus/link_fault_gate.h"

#include <string>

namespace sim {

LinkFaultGate::LinkFaultGate(int64_t stopAnsweringAfter, FaultBoard* board)
    : stopAnsweringAfter_(stopAnsweringAfter), board_(board) {}

bool LinkFaultGate::Answers() {
  ++requestsSeen_;
  // With 2, the third request matches (3 - 1); -1 never does, and equality fires once, so a later
  // clear holds.
  if (requestsSeen_ - 1 == stopAnsweringAfter_) {
    FaultChange stop;
    stop.kind = FaultKind::StopAnswering;
    link_.values[static_cast<size_t>(FaultKind::StopAnswering)] = 1;
    std::string error;
    if (board_ != nullptr) board_->Apply(stop, &error);
  }
  return !link_.On(FaultKind::StopAnswering);
}

uint8_t LinkFaultGate::ForcedException(uint16_t address, size_t count) const {
  const auto& codes = link_.codes;
  if (codes.empty()) return 0;
  const auto hit = codes.lower_bound(address);
  if (hit == codes.end() || hit->first >= address + count) return 0;
  return hit->second;
}

}  // namespace sim
