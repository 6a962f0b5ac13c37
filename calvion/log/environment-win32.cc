#include "calvion/log/environment.h"

#include <windows.h>

#include <vector>

namespace calvion {

// Not getenv: each C runtime in a process keeps its own copy of the
// environment, while the process's own block is the one that every runtime's
// putenv and SetEnvironmentVariable update.
std::optional<std::string> EnvironmentVariable(const char* name) {
  std::vector<char> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length);
  }
}

}  // namespace calvion
