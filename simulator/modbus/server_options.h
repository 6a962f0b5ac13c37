// What the Modbus server needs to know of the command line, as its own
// record: main fills it, the server reads it.
#ifndef SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_
#define SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "controller_protocol/serial_line.h"

namespace sim {

// Which serial line controller-sim serves, if any.
enum class LineSource {
  None,
  Device,  // --serial: line.device, opened as it is
  Pty,     // --pty: a pseudo-terminal made at start-up (POSIX)
};

// The baud rate and turnaround (on top of the silent interval) a line has
// unless told otherwise.
constexpr int32_t kDefaultBaud = 19200;
constexpr int64_t kDefaultTurnaroundMs = 2;
constexpr int64_t kMaxTurnaroundMs = 1000;

struct ServerOptions {
  bool mbap = true;                    // serve Modbus TCP on address:port
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 (no brackets)
  uint16_t port = 1502;                // 0: the system picks a free port
  bool rtuTcp = false;                 // serve RTU frames over TCP on rtuAddress:rtuPort
  std::string rtuAddress;
  uint16_t rtuPort = 0;
  LineSource lineSource = LineSource::None;
  // The serial line (device for Device; filled in for Pty), and for RTU
  // over TCP the baud rate and framing its answers are paced at.
  protocol::SerialLine line{"", kDefaultBaud, {}};
  // What an RTU answer waits on top of the line's silent interval after
  // its request.
  std::chrono::microseconds turnaround{kDefaultTurnaroundMs * 1000};
  bool echo = false;                   // the serial line hands every byte heard back (--echo)
  double speed = 1.0;                  // simulated seconds per wall-clock second
  double idleSeconds = 60;             // a connection silent this long is closed
  int maxConnections = 100;            // a new client beyond this evicts the least recently active
  int64_t stopAnsweringAfter = -1;     // requests answered before stop-answering comes on; -1: never
};

// Whether options serve an RTU transport (and so the line faults exist).
inline bool ServesRtu(const ServerOptions& options) {
  return options.rtuTcp || options.lineSource != LineSource::None;
}

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_SERVER_OPTIONS_H_
