// What the Modbus server needs to know of the command line, as its own
// record: main fills it, the server reads it.
#ifndef SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_
#define SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_

#include <cstdint>
#include <string>

namespace sim {

struct ServerOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 (no brackets)
  uint16_t port = 1502;                // 0: the system picks a free port
  double speed = 1.0;                  // simulated seconds per wall-clock second
  double idleSeconds = 60;             // a connection silent this long is closed
  int maxConnections = 100;            // a new client beyond this evicts the least recently active
  int64_t stopAnsweringAfter = -1;     // requests answered before stop-answering comes on; -1: never
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_
