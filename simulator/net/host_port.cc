/*
 * Plain concatenation decides the form by a colon alone; the address is never parsed.
 */
#include "simulator/net/host_port.h"

namespace sim {

std::string HostPort(const std::string& address, unsigned port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace sim
