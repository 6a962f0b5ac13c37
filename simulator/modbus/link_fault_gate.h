// The gate every answer passes on the Modbus side: the link part of the one
// fault state (simulator/faults/fault_kinds.h) as last taken from the fault
// board, and the request count of --stop-answering-after beside it.  The
// handler and every connection ask it whether, when and with which forced
// exception they answer; what a line's faults do to the answer's bytes is
// line_fault_effects.h.  One thread only: the server's.
#ifndef SONDEX_SIMULATOR_MODBUS_LINK_FAULT_GATE_H_
#define SONDEX_SIMULATOR_MODBUS_LINK_FAULT_GATE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "simulator/exchange/fault_board.h"

namespace sim {

class LinkFaultGate {
 public:
  // stopAnsweringAfter: requests answered before stop-answering comes on
  // by itself, -1 for never.  board, which outlives this, gets that switch
  // so that the panel shows it and can clear it; null leaves it here alone.
  LinkFaultGate(int64_t stopAnsweringAfter, FaultBoard* board);

  // Takes over the link faults as the board's state now holds them.
  void Take(const ActiveFaults& link) { link_ = link; }

  // Counts one request, over all connections; false while stop-answering
  // is on: that request is read and never answered.  The request after the
  // first stopAnsweringAfter switches stop-answering on.
  bool Answers();
  // How long after its request arrived an answer leaves.
  std::chrono::milliseconds ReplyDelay() const {
    return std::chrono::milliseconds(link_.Value(FaultKind::ReplyDelay));
  }
  // How much later still an answer on an RTU transport leaves (late-answer).
  std::chrono::milliseconds LateAnswer() const {
    return std::chrono::milliseconds(link_.Value(FaultKind::LateAnswer));
  }
  // The link faults as last taken, for what the line faults do to an answer.
  const ActiveFaults& Link() const { return link_; }
  // A connection that answered this many times is closed once they are sent.
  bool DropsAfter(int64_t answered) const {
    return link_.On(FaultKind::DropAfter) && answered >= link_.Value(FaultKind::DropAfter);
  }
  // The exception code forced on a request that touches any of the count
  // registers from address on, or 0.
  uint8_t ForcedException(uint16_t address, size_t count) const;

 private:
  const int64_t stopAnsweringAfter_;
  FaultBoard* board_;
  ActiveFaults link_;
  int64_t requestsSeen_ = 0;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_LINK_FAULT_GATE_H_
