// The library's own settings, read from its environment.  The program knows
// nothing of them; they serve the operator who runs the demo.
//   QIR_SDK_LOG=debug            one stderr line per call and per failed transaction
//   QIR_SDK_LOG=trace            debug, and every Modbus frame sent and received in hex
//   QIR_SDK_SIM_FAIL=Name[,...]  those entry points report failure
//   QIR_SDK_RESPONSE_TIMEOUT_MS=n  1..60000: the response time-out, whatever
//                                the program asked for
//   QIR_SDK_REQUEST_GAP_MS=n     0..10000: a pause before every request; on a
//                                serial line quiet for n ms plus its silent
//                                interval, over TCP n ms since the previous
//                                transaction ended (or the connection opened)
//   QIR_SDK_READ_RETRIES=n       0..5: a read that timed out or got a bad
//                                answer is sent again up to n times in its
//                                call; a write never is
//   QIR_SDK_RECORD=FILE          a CSV row per telemetry record delivered to
//                                the program, appended to FILE (run_record.h)
// A value that cannot be used gives one warning line and the default.  A
// value set to nothing counts as unset.
#ifndef SONDEX_CALVION_API_LIBRARY_SETTINGS_H_
#define SONDEX_CALVION_API_LIBRARY_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calvion/link/modbus_link.h"
#include "calvion/log/debug_log.h"

namespace calvion {

struct LibrarySettings {
  LogLevel log = LogLevel::Off;
  std::set<std::string> failing;  // entry point names
  // Each set only when its variable held a good value.
  std::optional<int32_t> responseTimeoutMs;
  std::optional<int32_t> requestGapMs;
  std::optional<int32_t> readRetries;
  // The record's file name as given; unset when the variable is unset or blank.
  std::optional<std::string> recordPath;

  // The log of the library's calls, unnamed; a part names its own (Named).
  DebugLog Log() const { return DebugLog(log); }

  bool Fails(const char* entryPoint) const { return failing.count(entryPoint) != 0; }

  // The link's tuning: the default for what is unset.
  LinkTuning Tuning() const;
  // The response time-out a client uses: the setting's, else asked.
  int32_t ResponseTimeoutMs(int32_t asked) const { return responseTimeoutMs.value_or(asked); }
};

// The variables' values as the environment holds them, null when unset.
struct SettingValues {
  const char* log = nullptr;
  const char* fail = nullptr;
  const char* responseTimeoutMs = nullptr;
  const char* requestGapMs = nullptr;
  const char* readRetries = nullptr;
  const char* record = nullptr;
};

// warnings collects one line per value that was rejected.
LibrarySettings ParseLibrarySettings(const SettingValues& values, std::vector<std::string>* warnings);

// Reads the environment and writes the warnings to standard error.
LibrarySettings ReadLibrarySettings();

// One debug log line per link setting that is set, for the log's first
// lines; askedResponseMs is the response time-out the program passed:
//   QIR_SDK_RESPONSE_TIMEOUT_MS=5000: the response time-out is 5000 ms (the program asked for 1000)
//   QIR_SDK_REQUEST_GAP_MS=20: 20 ms of quiet before every request (on a serial line on top of its silent interval)
//   QIR_SDK_READ_RETRIES=2: a read that timed out or got a bad answer is sent again up to 2 times; a write never
//   QIR_SDK_RECORD=run.csv: a row per telemetry record delivered is appended to run.csv
std::vector<std::string> SettingLines(const LibrarySettings& settings, int32_t askedResponseMs);

}  // namespace calvion

#endif  // SONDEX_CALVION_API_LIBRARY_SETTINGS_H_
