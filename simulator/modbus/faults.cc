/*
 * Merges the start-up fault options with the switched link faults and decides per request on
 * silence or a forced exception.
 */
#include "simulator/modbus/faults.h"

namespace sim {

Faults::Faults(const FaultOptions& options)
    : replyDelayMs_(options.replyDelayMs),
      stopAnsweringAfter_(options.stopAnsweringAfter),
      dropAfter_(options.dropAfter) {
  // A register given twice keeps its last code.
  for (const auto& [address, code] : options.exceptions) optionExceptions_[address] = code;
  forced_ = optionExceptions_;
}

void Faults::SetSwitched(const panel::LinkFaults& link) {
  switched_ = link;
  // Rebuilt from the options, so a code that only the previous switch set does not linger.
  forced_ = optionExceptions_;
  for (const auto& [address, code] : link.exceptions) forced_[address] = code;
}

bool Faults::Answers() {
  ++requestsSeen_;
  // Tested after the count, so requests silenced by the switch still use up stopAnsweringAfter_.
  if (switched_.stopAnswering) return false;
  return stopAnsweringAfter_ < 0 || requestsSeen_ <= stopAnsweringAfter_;
}

uint8_t Faults::ForcedException(uint16_t address, size_t count) const {
  if (forced_.empty()) return 0;
  const auto hit = forced_.lower_bound(address);
  // The lowest forced register in the range decides: with 23 forced, address 20 and count 5 hit
  // (23 < 25), count 3 does not.
  if (hit == forced_.end() || hit->first >= address + count) return 0;
  return hit->second;
}

}  // namespace sim
