// The library's own environment: the names of its variables, written here
// once, and a read of one variable as the process holds it now.  Any thread.
#ifndef SONDEX_CALVION_LOG_ENVIRONMENT_H_
#define SONDEX_CALVION_LOG_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace calvion {

// QIR_SDK_LOG: how much the debug log says (debug_log.h).
constexpr char kLogVariable[] = "QIR_SDK_LOG";
// QIR_SDK_SIM_FAIL: entry points that report failure (api/library_settings.h).
constexpr char kFailVariable[] = "QIR_SDK_SIM_FAIL";

// The value, "" for a variable set to nothing, nullopt when unset.
std::optional<std::string> EnvironmentVariable(const char* name);

// text without the blanks around it: a value's blanks do not count.
std::string Trim(const std::string& text);

}  // namespace calvion

#endif  // SONDEX_CALVION_LOG_ENVIRONMENT_H_
