/*
 * Accepts or refuses a target on its text and numbers alone, without a lookup; the first check
 * that fails gives the reason.
 */
#include "calvion/connection_target.h"

namespace calvion {

bool IsDottedDecimalIpv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    // Stops after four digits, enough to see that a number is too long and too few to overflow
    // value: 2555 is refused by digits > 3.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    // A lone 0 passes; 00 and 01 do not.
    if (digits > 1 && text[i - digits] == '0') return false;  // would read as octal elsewhere
    ++parts;
    // 1.2.3.4.5 gets here with i at 7 of 9 characters and is refused.
    if (parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

Outcome CheckTarget(const ConnectionTarget& target) {
  if (!IsDottedDecimalIpv4(target.ip)) {
    return Outcome::Refused("address \"" + target.ip + "\" is no dotted-decimal IPv4 address");
  }
  if (target.port < 1 || target.port > 65535) return Outcome::Refused("port outside 1..65535");
  if (target.slaveId < 1 || target.slaveId > 247) return Outcome::Refused("slave outside 1..247");
  const int32_t kMaxTimeoutMs = 3600 * 1000;
  if (target.connectTimeoutMs < 1 || target.connectTimeoutMs > kMaxTimeoutMs ||
      target.responseTimeoutMs < 1 || target.responseTimeoutMs > kMaxTimeoutMs) {
    return Outcome::Refused("time-outs outside 1..3600000 ms");
  }
  return Outcome::Done();
}

}  // namespace calvion
