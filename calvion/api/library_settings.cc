/*
 * Turns environment variables into the settings a client is created with, and describes those
 * settings for the debug log. ReadLibrarySettings fetches the variables, hands them as plain
 * pointers to ParseLibrarySettings and writes out the warnings it collects. The parser itself
 * touches no environment, which lets tests pass it values directly. Numbers stay optional after
 * parsing: Tuning fills in defaults for the link, while SettingLines needs to know which ones were
 * really set.
 */
#include "calvion/api/library_settings.h"

#include <cctype>
#include <chrono>
#include <optional>

#include "calvion/log/debug_log.h"
#include "calvion/log/environment.h"
#include "device_api/entry_point_names.h"

namespace calvion {
namespace {

// Compares exact names, so "connect" is rejected although "Connect" is known.
bool IsFailable(const std::string& name) {
  // A client that could not be destroyed would keep its listener thread
  // running into the unloaded library.
  if (name == "DestroyClient") return false;
  for (const char* known : kEntryPointNames) {
    if (name == known) return true;
  }
  return false;
}

// A whole number of decimal digits within min..max, blanks around it
// ignored; nullopt for a value set to nothing.  Anything else adds the
// warning "NAME=value is not a whole number in min..max; " + fallback.
std::optional<int32_t> ParseBounded(const char* name, const char* value, int32_t min, int32_t max,
                                    const char* fallback, std::vector<std::string>* warnings) {
  // Unset and blank both end here without a warning; the caller sees the same nullopt as for a
  // rejected value.
  if (value == nullptr) return std::nullopt;
  const std::string text = Trim(value);
  if (text.empty()) return std::nullopt;
  // Nine digits cannot overflow; more can only be out of range.
  bool digits = text.size() <= 9;
  // A sign or a decimal point is no digit, so "-5" and "2.5" are refused here. The cast matters
  // because isdigit is undefined for negative char values.
  for (const char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  // stol sees one to nine digits, at most 999999999, so it cannot throw and the result fits a
  // 32-bit long. The -1 is a filler that the digits test below keeps from being used.
  const long number = digits ? std::stol(text) : -1;
  if (digits && number >= min && number <= max) return static_cast<int32_t>(number);
  warnings->push_back(std::string(name) + "=" + value + " is not a whole number in " +
                      std::to_string(min) + ".." + std::to_string(max) + "; " + fallback);
  return std::nullopt;
}

}  // namespace

LinkTuning LibrarySettings::Tuning() const {
  // An unset value and an explicit 0 give the same tuning; the difference shows only in
  // SettingLines.
  LinkTuning tuning;
  tuning.requestGap = std::chrono::milliseconds(requestGapMs.value_or(0));
  tuning.readRetries = readRetries.value_or(0);
  return tuning;
}

LibrarySettings ParseLibrarySettings(const SettingValues& values,
                                     std::vector<std::string>* warnings) {
  LibrarySettings settings;
  std::string warning;
  settings.log = ParseLogLevel(values.log, &warning);
  const char* fail = values.fail;
  if (!warning.empty()) warnings->push_back(warning);
  // A variable set to nothing, as "VAR= program" does, counts as unset.
  if (fail != nullptr && Trim(fail).empty()) fail = nullptr;

  if (fail != nullptr) {
    std::set<std::string> names;
    std::string rejected;
    std::string list = fail;
    size_t start = 0;
    // The bound includes size() because a trailing comma leaves start there. For "Stop," the comma
    // is at 4 and start becomes 5, where substr gives an empty name that is skipped, and the loop
    // ends.
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      const std::string name =
          Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!name.empty()) {
        if (IsFailable(name)) {
          names.insert(name);
        } else if (rejected.empty()) {
          // Just the first unknown name is kept, for the warning.
          rejected = name;
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // One unknown name drops the whole list: "Stop,Connnect" collects Stop, rejects Connnect and
    // leaves failing empty. A misspelt list thus gives a warning and no partial set of failures.
    if (rejected.empty()) {
      settings.failing = std::move(names);
    } else {
      warnings->push_back(std::string(kFailVariable) + "=" + fail + " names " + rejected +
                          ", which is no entry point that can fail; nothing fails");
    }
  }
  settings.responseTimeoutMs =
      ParseBounded(kResponseTimeoutVariable, values.responseTimeoutMs, 1, 60000,
                   "the program's response time-out holds", warnings);
  settings.requestGapMs = ParseBounded(kRequestGapVariable, values.requestGapMs, 0, 10000,
                                       "no gap beyond a line's silent interval", warnings);
  settings.readRetries =
      ParseBounded(kReadRetriesVariable, values.readRetries, 0, 5, "no retries", warnings);
  // The name is the operator's, blanks and all; only a blank value is unset.
  if (values.record != nullptr && !Trim(values.record).empty()) settings.recordPath = values.record;
  return settings;
}

namespace {

// The pointer leads into the optional's own string, so that optional must outlive its use.
const char* OrNull(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

}  // namespace

LibrarySettings ReadLibrarySettings() {
  // These locals own the text that the parser reads through pointers, so they have to stay in
  // scope until ParseLibrarySettings returns.
  const std::optional<std::string> log = EnvironmentVariable(kLogVariable);
  const std::optional<std::string> fail = EnvironmentVariable(kFailVariable);
  const std::optional<std::string> response = EnvironmentVariable(kResponseTimeoutVariable);
  const std::optional<std::string> gap = EnvironmentVariable(kRequestGapVariable);
  const std::optional<std::string> retries = EnvironmentVariable(kReadRetriesVariable);
  const std::optional<std::string> record = EnvironmentVariable(kRecordVariable);
  std::vector<std::string> warnings;
  // The values must stand in the order of SettingValues' members. They share one type, so two
  // swapped entries would still compile.
  LibrarySettings settings = ParseLibrarySettings(
      {OrNull(log), OrNull(fail), OrNull(response), OrNull(gap), OrNull(retries), OrNull(record)},
      &warnings);
  for (const std::string& warning : warnings) WriteLogLine("warning: " + warning);
  return settings;
}

// Tests whether a value is set and not whether it differs from the default, so a gap of 0 given by
// the operator still gets its line.
std::vector<std::string> SettingLines(const LibrarySettings& settings, int32_t askedResponseMs) {
  std::vector<std::string> lines;
  if (settings.responseTimeoutMs) {
    const std::string ms = std::to_string(*settings.responseTimeoutMs);
    lines.push_back(std::string(kResponseTimeoutVariable) + "=" + ms + ": the response time-out is " +
                    ms + " ms (the program asked for " + std::to_string(askedResponseMs) + ")");
  }
  if (settings.requestGapMs) {
    const std::string ms = std::to_string(*settings.requestGapMs);
    lines.push_back(std::string(kRequestGapVariable) + "=" + ms + ": " + ms +
                    " ms of quiet before every request (on a serial line on top of its silent "
                    "interval)");
  }
  if (settings.readRetries) {
    const std::string n = std::to_string(*settings.readRetries);
    lines.push_back(std::string(kReadRetriesVariable) + "=" + n +
                    ": a read that timed out or got a bad answer is sent again up to " + n +
                    " times; a write never");
  }
  if (settings.recordPath) {
    lines.push_back(std::string(kRecordVariable) + "=" + *settings.recordPath +
                    ": a row per telemetry record delivered is appended to " +
                    *settings.recordPath);
  }
  return lines;
}

}  // namespace calvion
