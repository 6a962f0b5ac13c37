/*
 * Turns the value of QIR_SDK_LOG into a level and puts log lines on standard error. ReadLogLevel
 * fetches the variable and hands it to ParseLogLevel, which trims and lowercases it before
 * comparing. DebugLog::Write tests its own level and then goes through WriteLogLine, which tests
 * none, so a warning about the settings appears even while logging is off.
 */
#include "calvion/log/debug_log.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "calvion/log/environment.h"

namespace calvion {
namespace {

// The cast to unsigned char keeps bytes above 0x7F, negative where char is signed, in the range
// std::tolower accepts.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

LogLevel ParseLogLevel(const char* value, std::string* warning) {
  warning->clear();
  // A variable set to nothing, as "VAR= program" does, counts as unset.
  if (value == nullptr) return LogLevel::Off;
  const std::string level = Lower(Trim(value));
  if (level.empty() || level == "off" || level == "error" || level == "warn" || level == "info") {
    return LogLevel::Off;
  }
  if (level == "debug") return LogLevel::Debug;
  if (level == "trace") return LogLevel::Trace;
  *warning = std::string(kLogVariable) + "=" + value +
             " is not one of trace, debug, info, warn, error, off; logging stays off";
  return LogLevel::Off;
}

LogLevel ReadLogLevel(std::string* warning) {
  const std::optional<std::string> value = EnvironmentVariable(kLogVariable);
  return ParseLogLevel(value ? value->c_str() : nullptr, warning);
}

void WriteLogLine(const std::string& text) {
  const std::string line = "[calvion] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void DebugLog::Write(const std::string& text) const {
  if (!On()) return;
  WriteLogLine(name_.empty() ? text : name_ + " " + text);
}

}  // namespace calvion
