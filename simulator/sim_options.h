// controller-sim's command line: what it accepts, its defaults and limits.
#ifndef SONDEX_SIMULATOR_SIM_OPTIONS_H_
#define SONDEX_SIMULATOR_SIM_OPTIONS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 1502;  // 0: the system picks a free port
  uint8_t slave = 1;
  double speed = 1.0;       // simulated seconds per wall-clock second
  std::string traceFile;    // empty: no trace
  double idleSeconds = 60;  // a connection silent this long is closed
  int maxConnections = 100; // a new client beyond this evicts the least recently active
  // Faults, for people testing their own clients.
  int replyDelayMs = 0;
  int64_t stopAnsweringAfter = -1;  // -1: never
  int64_t dropAfter = -1;           // -1: never
  std::vector<std::pair<uint16_t, uint8_t>> exceptions;  // register, exception code
  bool help = false;
};

// Parses argv[1..argc-1].  Returns false with *error set to one line (no
// line end) naming the option and what it expects.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The usage text --help prints, lines ending in "\n".
std::string SimUsage();

}  // namespace sim

#endif  // SONDEX_SIMULATOR_SIM_OPTIONS_H_
