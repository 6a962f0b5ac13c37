/*
 * Turns two environment variables into the library's settings: a log level and a list of entry
 * points that are to fail. ReadLibrarySettings fetches the values and hands them to
 * ParseLibrarySettings, which reads no environment itself and returns its complaints as text. A
 * bad value leaves its own setting at the default and adds one warning, while the other variable
 * still counts.
 */
#include "calvion/library_settings.h"

#include <cctype>
#include <optional>

#include "calvion/debug_log.h"
#include "calvion/environment.h"
#include "device_api/calvion_api.h"

namespace calvion {
namespace {


// The casts to unsigned char matter: std::isspace is undefined for a negative char. All-blank text
// gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsFailable(const std::string& name) {
  // A client that could not be destroyed would keep its listener thread
  // running into the unloaded library.
  if (name == "DestroyClient") return false;
  for (const char* known : kEntryPointNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

LibrarySettings ParseLibrarySettings(const char* log, const char* fail,
                                     std::vector<std::string>* warnings) {
  LibrarySettings settings;
  // A variable set to nothing, as "VAR= program" does, counts as unset.
  if (log != nullptr && Trim(log).empty()) log = nullptr;
  if (fail != nullptr && Trim(fail).empty()) fail = nullptr;

  if (log != nullptr) {
    const std::string level = Lower(Trim(log));
    if (level == "debug" || level == "trace") {
      settings.debugLog = true;
      // "trace" sets both flags, "debug" only debugLog.
      settings.traceFrames = level == "trace";
    } else if (level != "off" && level != "error" && level != "warn" && level != "info") {
      warnings->push_back(std::string("QIR_SDK_LOG=") + log +
                          " is not one of trace, debug, info, warn, error, off; logging stays off");
    }
  }

  if (fail != nullptr) {
    std::set<std::string> names;
    std::string rejected;
    std::string list = fail;
    size_t start = 0;
    // After a trailing comma start equals list.size(), where find and substr are still valid:
    // "Stop," gives "Stop", then an empty name that is skipped.
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      const std::string name =
          Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!name.empty()) {
        if (IsFailable(name)) {
          names.insert(name);
        } else if (rejected.empty()) {
          // Only the first bad name is kept, for the warning.
          rejected = name;
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // All or nothing: in "Stop,Connnect" the good "Stop" is dropped too, so a misspelt list never
    // takes effect in part.
    if (rejected.empty()) {
      settings.failing = std::move(names);
    } else {
      warnings->push_back(std::string("QIR_SDK_SIM_FAIL=") + fail + " names " + rejected +
                          ", which is no entry point that can fail; nothing fails");
    }
  }
  return settings;
}

namespace {

// The pointer is into value's own string, so value must outlive its use.
const char* OrNull(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

}  // namespace

LibrarySettings ReadLibrarySettings() {
  const std::optional<std::string> log = EnvironmentVariable("QIR_SDK_LOG");
  const std::optional<std::string> fail = EnvironmentVariable("QIR_SDK_SIM_FAIL");
  std::vector<std::string> warnings;
  LibrarySettings settings = ParseLibrarySettings(OrNull(log), OrNull(fail), &warnings);
  for (const std::string& warning : warnings) WriteLogLine("warning: " + warning);
  return settings;
}

}  // namespace calvion
