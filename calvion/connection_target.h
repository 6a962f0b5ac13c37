// Where a client connects and how long it waits: checked before a socket is
// opened.
#ifndef SONDEX_CALVION_CONNECTION_TARGET_H_
#define SONDEX_CALVION_CONNECTION_TARGET_H_

#include <cstdint>
#include <string>

#include "controller_protocol/page.h"

namespace calvion {

using protocol::Outcome;

struct ConnectionTarget {
  std::string ip;
  int32_t port = 0;
  int32_t slaveId = 0;
  int32_t connectTimeoutMs = 0;   // for the TCP connect
  int32_t responseTimeoutMs = 0;  // for each answer, from the request sent
};

// A dotted-decimal IPv4 address: four numbers 0..255, no leading zeros, no
// blanks.
bool IsDottedDecimalIpv4(const std::string& text);

// Address, port 1..65535, slave 1..247 and both time-outs 1..3600000 ms.
Outcome CheckTarget(const ConnectionTarget& target);

}  // namespace calvion

#endif  // SONDEX_CALVION_CONNECTION_TARGET_H_
