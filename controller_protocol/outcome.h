// The result shape of a command on either side of the wire: Done, or
// Refused with one line that says why, for the debug log or the panel.
#ifndef SONDEX_CONTROLLER_PROTOCOL_OUTCOME_H_
#define SONDEX_CONTROLLER_PROTOCOL_OUTCOME_H_

#include <string>
#include <utility>

namespace protocol {

struct Outcome {
  bool ok = false;
  std::string reason;

  static Outcome Done() { return {true, {}}; }
  static Outcome Refused(std::string why) { return {false, std::move(why)}; }
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_OUTCOME_H_
