// Runs an installed sondex against the library double it finds and collects
// what it printed, its exit code and the double's record of the calls.
#ifndef SONDEX_TESTS_INTEGRATION_SONDEX_RUN_H_
#define SONDEX_TESTS_INTEGRATION_SONDEX_RUN_H_

#include <string>
#include <vector>

#include "tests/integration/sandbox.h"

namespace integration {

// How the recording double behaves (see tests/doubles/recording_double.cc).
struct DoubleSetup {
  std::string fail;              // e.g. "Connect" or "LoadProgram#2,Stop"
  std::string telemetry = "off"; // off, full, mixed, burst
  int intervalMs = 0;            // 0: the interval the program asks for
};

struct LoggedEvent {
  long long micros = 0;
  std::string name;
  std::string arguments;
  std::string bytes;  // LoadProgram's records, in hex

  // "Name arguments", as the call sequences of the tests spell a call.
  std::string Call() const { return arguments.empty() ? name : name + " " + arguments; }
};

struct CallLog {
  std::vector<LoggedEvent> events;

  // Every event but the listeners' delivery counts, in order.
  std::vector<std::string> Calls() const;

  // The n-th (from 1) event of that name; fails the test if there is none.
  const LoggedEvent& Nth(const std::string& name, int n = 1) const;

  int Count(const std::string& name) const;
};

// Milliseconds from one event to a later one.
double MillisecondsBetween(const LoggedEvent& earlier, const LoggedEvent& later);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  CallLog log;
};

// Runs program with arguments; the library search path holds exactly
// searchPath (an empty directory when none is given), so that only the
// doubles a test places can be found.
RunResult RunSondex(const Sandbox& sandbox, const fs::path& program,
                    const std::vector<std::string>& arguments, const DoubleSetup& setup = {},
                    const std::vector<fs::path>& searchPath = {});

// The common case: sondex with the recording double beside it.
RunResult RunWithRecordingDouble(const std::vector<std::string>& arguments,
                                 const DoubleSetup& setup = {});

}  // namespace integration

#endif  // SONDEX_TESTS_INTEGRATION_SONDEX_RUN_H_
