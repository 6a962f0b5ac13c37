// controller-sim's command line: what it accepts, its defaults and limits.
#ifndef SONDEX_SIMULATOR_MAIN_SIM_OPTIONS_H_
#define SONDEX_SIMULATOR_MAIN_SIM_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/faults/fault_kinds.h"
#include "simulator/modbus/server_options.h"

namespace sim {

struct SimOptions {
  // --listen, --speed, --idle-timeout, --max-connections,
  // --stop-answering-after.
  ServerOptions modbus;
  // The unit ids served, in list order (--units, or --slave for one).
  std::vector<uint8_t> units = {1};
  double coupling = 0;      // 1/s between neighbouring units (Plant)
  std::string traceFile;    // empty: no trace
  std::string memoryFile;   // empty: program memory is lost when the server ends
  // --reply-delay-ms, --drop-after, --exception: the fault state at
  // start-up, in the order given (a later one for the same fault wins).
  std::vector<FaultChange> initialFaults;
  // --fault: changes that fall due at simulated times, in the order given.
  std::vector<ScheduledFault> scheduledFaults;
  std::string httpAddress;  // --http; empty: no front panel
  uint16_t httpPort = 0;    // 0: the system picks a free port
  bool help = false;
  bool version = false;  // --version
};

// Parses argv[1..argc-1].  Returns false with *error set to one line (no
// line end) naming the option and what it expects.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// "1-8", "1,3,5-7": unit ids 1..247 in the order given, ranges ascending,
// none twice.  Returns false with *error set to what is wrong.
bool ParseUnitList(const std::string& text, std::vector<uint8_t>* units, std::string* error);

// The usage text --help prints, lines ending in "\n".
std::string SimUsage();

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MAIN_SIM_OPTIONS_H_
