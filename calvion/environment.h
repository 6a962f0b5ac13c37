// Reads one variable of the process environment as it is now.
#ifndef SONDEX_CALVION_ENVIRONMENT_H_
#define SONDEX_CALVION_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace calvion {

std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace calvion

#endif  // SONDEX_CALVION_ENVIRONMENT_H_
