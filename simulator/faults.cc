/*
 * Counts requests to decide when answering stops, and looks up forced exception codes by register
 * range.
 */
#include "simulator/faults.h"

namespace sim {

Faults::Faults(const FaultOptions& options)
    : replyDelayMs_(options.replyDelayMs),
      stopAnsweringAfter_(options.stopAnsweringAfter),
      dropAfter_(options.dropAfter) {
  for (const auto& [address, code] : options.exceptions) forced_[address] = code;
}

bool Faults::Answers() {
  ++requestsSeen_;
  return stopAnsweringAfter_ < 0 || requestsSeen_ <= stopAnsweringAfter_;
}

uint8_t Faults::ForcedException(uint16_t address, size_t count) const {
  if (forced_.empty()) return 0;
  // Finds the lowest forced register in the range: a read of 5 from 20 covers 20..24 and hits 23,
  // but not 25.
  const auto hit = forced_.lower_bound(address);
  if (hit == forced_.end() || hit->first >= address + count) return 0;
  return hit->second;
}

}  // namespace sim
