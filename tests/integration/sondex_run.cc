/*
 * Starts the program in a sandbox with a controlled environment, waits for its result and parses
 * the log file named in SONDEX_DOUBLE_LOG into events. The log travels by file, apart from the
 * captured output, and the CallLog methods then count, select and time its events.
 */
#include "tests/integration/sondex_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace integration {
namespace {

// Fields are separated by tabs: "1500\tConnect" gives micros 1500, name Connect and empty
// arguments and bytes. A log that cannot be opened yields no events, while a line without a
// leading number makes stoll throw.
CallLog ReadCallLog(const fs::path& path) {
  CallLog log;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LoggedEvent event;
    std::string micros;
    std::getline(fields, micros, '\t');
    std::getline(fields, event.name, '\t');
    std::getline(fields, event.arguments, '\t');
    std::getline(fields, event.bytes, '\t');
    event.micros = std::stoll(micros);
    log.events.push_back(event);
  }
  return log;
}

}  // namespace

std::vector<std::string> CallLog::Calls() const {
  std::vector<std::string> calls;
  for (const LoggedEvent& event : events) {
    if (event.name != "Delivered") calls.push_back(event.Call());
  }
  return calls;
}

// The counter rises only on a matching name. The reference points into events, so the log must
// outlive it; the static fallback stays valid because ADD_FAILURE lets the test continue.
const LoggedEvent& CallLog::Nth(const std::string& name, int n) const {
  int seen = 0;
  for (const LoggedEvent& event : events) {
    if (event.name == name && ++seen == n) return event;
  }
  ADD_FAILURE() << "the log holds no " << name << " #" << n;
  static const LoggedEvent kMissing;
  return kMissing;
}

int CallLog::Count(const std::string& name) const {
  int count = 0;
  for (const LoggedEvent& event : events) count += event.name == name ? 1 : 0;
  return count;
}

double MillisecondsBetween(const LoggedEvent& earlier, const LoggedEvent& later) {
  // Converting before the division keeps the fraction: 1500 microseconds give 1.5.
  return static_cast<double>(later.micros - earlier.micros) / 1000.0;
}

RunResult RunSondex(const Sandbox& sandbox, const fs::path& program,
                    const std::vector<std::string>& arguments, const DoubleSetup& setup,
                    const std::vector<fs::path>& searchPath) {
  const fs::path logPath = sandbox.root() / "calls.log";
  // Without this, a second run in the same sandbox could report the calls of the first.
  fs::remove(logPath);
  const std::vector<fs::path> searched =
      searchPath.empty() ? std::vector<fs::path>{sandbox.MakeDirectory("empty")} : searchPath;

  testsupport::ProcessOptions options;
  options.workingDirectory = sandbox.root().string();
  // An interval of 20 is passed as "20", but 0 or less as an empty string.
  options.environment = {
      {LibrarySearchPathVariable(), SearchPathValue(searched)},
      {"SONDEX_DOUBLE_LOG", logPath.string()},
      {"SONDEX_DOUBLE_FAIL", setup.fail},
      {"SONDEX_DOUBLE_TELEMETRY", setup.telemetry},
      {"SONDEX_DOUBLE_INTERVAL_MS", setup.intervalMs > 0 ? std::to_string(setup.intervalMs) : ""},
  };
  const testsupport::ProcessResult process =
      testsupport::RunProcess(program.string(), arguments, options);

  RunResult result;
  result.exitCode = process.exitCode;
  result.out = process.out;
  result.err = process.err;
  result.log = ReadCallLog(logPath);
  return result;
}

// The sandbox is deleted on return; the result stays usable because it holds the output and events
// themselves, not paths.
RunResult RunWithRecordingDouble(const std::vector<std::string>& arguments, const DoubleSetup& setup) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::Recording, bin);
  return RunSondex(sandbox, program, arguments, setup);
}

}  // namespace integration
