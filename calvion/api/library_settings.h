// The library's own settings, read from its environment.  The program knows
// nothing of them; they serve the operator who runs the demo.
//   QIR_SDK_LOG=debug            one stderr line per call and per failed transaction
//   QIR_SDK_LOG=trace            debug, and every Modbus frame sent and received in hex
//   QIR_SDK_SIM_FAIL=Name[,...]  those entry points report failure
// A value that cannot be used gives one warning line and the default.
#ifndef SONDEX_CALVION_API_LIBRARY_SETTINGS_H_
#define SONDEX_CALVION_API_LIBRARY_SETTINGS_H_

#include <set>
#include <string>
#include <vector>

#include "calvion/log/debug_log.h"

namespace calvion {

struct LibrarySettings {
  LogLevel log = LogLevel::Off;
  std::set<std::string> failing;  // entry point names

  // The log of the library's calls, unnamed; a part names its own (Named).
  DebugLog Log() const { return DebugLog(log); }

  bool Fails(const char* entryPoint) const { return failing.count(entryPoint) != 0; }
};

// The variables' values, null when unset; warnings collects one line per
// value that was rejected.
LibrarySettings ParseLibrarySettings(const char* log, const char* fail,
                                     std::vector<std::string>* warnings);

// Reads the environment and writes the warnings to standard error.
LibrarySettings ReadLibrarySettings();

}  // namespace calvion

#endif  // SONDEX_CALVION_API_LIBRARY_SETTINGS_H_
