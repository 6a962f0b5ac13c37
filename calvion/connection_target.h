// Where a client connects: checked the way the device's own library would
// before opening a socket, although the simulated controller opens none.
#ifndef SONDEX_CALVION_CONNECTION_TARGET_H_
#define SONDEX_CALVION_CONNECTION_TARGET_H_

#include <cstdint>
#include <string>

#include "controller_protocol/controller.h"

namespace calvion {

using protocol::Controller;
using protocol::Outcome;
using protocol::PageLoad;

struct ConnectionTarget {
  std::string ip;
  int32_t port = 0;
  int32_t slaveId = 0;
  int32_t connectTimeoutMs = 0;
  int32_t responseTimeoutMs = 0;
};

// A dotted-decimal IPv4 address: four numbers 0..255, no leading zeros, no
// blanks.
bool IsDottedDecimalIpv4(const std::string& text);

// Address, port 1..65535 and slave 1..247.
Outcome CheckTarget(const ConnectionTarget& target);

}  // namespace calvion

#endif  // SONDEX_CALVION_CONNECTION_TARGET_H_
