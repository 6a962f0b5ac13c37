#include "calvion/api/library_settings.h"

#include <cctype>
#include <optional>

#include "calvion/log/debug_log.h"
#include "calvion/log/environment.h"
#include "device_api/calvion_api.h"

namespace calvion {
namespace {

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
  std::string warning;
  settings.log = ParseLogLevel(log, &warning);
  if (!warning.empty()) warnings->push_back(warning);
  // A variable set to nothing, as "VAR= program" does, counts as unset.
  if (fail != nullptr && Trim(fail).empty()) fail = nullptr;

  if (fail != nullptr) {
    std::set<std::string> names;
    std::string rejected;
    std::string list = fail;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      const std::string name =
          Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!name.empty()) {
        if (IsFailable(name)) {
          names.insert(name);
        } else if (rejected.empty()) {
          rejected = name;
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (rejected.empty()) {
      settings.failing = std::move(names);
    } else {
      warnings->push_back(std::string(kFailVariable) + "=" + fail + " names " + rejected +
                          ", which is no entry point that can fail; nothing fails");
    }
  }
  return settings;
}

namespace {

const char* OrNull(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

}  // namespace

LibrarySettings ReadLibrarySettings() {
  const std::optional<std::string> log = EnvironmentVariable(kLogVariable);
  const std::optional<std::string> fail = EnvironmentVariable(kFailVariable);
  std::vector<std::string> warnings;
  LibrarySettings settings = ParseLibrarySettings(OrNull(log), OrNull(fail), &warnings);
  for (const std::string& warning : warnings) WriteLogLine("warning: " + warning);
  return settings;
}

}  // namespace calvion
