// The fault options (--reply-delay-ms, --stop-answering-after, --drop-after,
// --exception) and the link faults switched while the server runs (the
// front panel, --fault), in one place: what the handler and every
// connection ask before they answer.  One thread only: the server's.
#ifndef SONDEX_SIMULATOR_MODBUS_FAULTS_H_
#define SONDEX_SIMULATOR_MODBUS_FAULTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "simulator/exchange/fault_board.h"
#include "simulator/main/sim_options.h"

namespace sim {

class Faults {
 public:
  explicit Faults(const FaultOptions& options);

  // Replaces the switched link faults, which hold on top of the options:
  // their delay adds to --reply-delay-ms, stop-answering silences requests
  // whatever --stop-answering-after counts, a connection closes at the
  // first of the two --drop-after counts it reaches, and a switched
  // exception on a register replaces --exception's code for it.
  void SetSwitched(const panel::LinkFaults& link);

  // Counts one request, over all connections; false once more than
  // --stop-answering-after requests were counted: that one and every later
  // one is read and never answered.
  bool Answers();
  // How long after its request arrived an answer leaves.
  std::chrono::milliseconds ReplyDelay() const {
    return std::chrono::milliseconds(replyDelayMs_ + switched_.replyDelayMs);
  }
  // A connection that answered this many times is closed once they are sent.
  bool DropsAfter(int64_t answered) const {
    return (dropAfter_ >= 0 && answered >= dropAfter_) ||
           (switched_.dropAfter > 0 && answered >= switched_.dropAfter);
  }
  // The exception code forced on a request that touches any of the count
  // registers from address on, or 0.
  uint8_t ForcedException(uint16_t address, size_t count) const;

 private:
  const int replyDelayMs_;
  const int64_t stopAnsweringAfter_;
  const int64_t dropAfter_;
  std::map<uint16_t, uint8_t> optionExceptions_;
  panel::LinkFaults switched_;
  std::map<uint16_t, uint8_t> forced_;  // both kinds of exception
  int64_t requestsSeen_ = 0;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_FAULTS_H_
