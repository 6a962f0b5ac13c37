// POSIX stand-ins for the Windows console and module calls.
#include "platform/platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// The codes Windows reports for a failed LoadLibrary, so that the program's
// message reads the same on both platforms.
constexpr std::uint32_t kErrorModNotFound = 126;  // ERROR_MOD_NOT_FOUND
constexpr std::uint32_t kErrorBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT

}  // namespace

void SetConsoleUtf8() {
  // A POSIX terminal takes the program's UTF-8 bytes as they are.
}

std::uint32_t ExecutablePath(char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (static_cast<std::uint32_t>(length) >= size) {
    // Truncated, as GetModuleFileNameA reports it: size, with a terminator.
    buffer[size - 1] = '\0';
    return size;
  }
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}

LoadResult LoadModule(const char* pathOrName) {
  void* module = dlopen(pathOrName, RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) return {module, 0};
  const char* reason = dlerror();
  // dlopen says "No such file or directory" for a missing library, itself or
  // one it needs; anything else means the file is there but cannot be loaded.
  bool missing = reason == nullptr || std::strstr(reason, "No such file or directory") != nullptr;
  return {nullptr, missing ? kErrorModNotFound : kErrorBadExeFormat};
}

void RestrictModuleSearch(const char* /*appDirectory*/) {
  // dlopen never searches the working directory for a bare name.
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  dlclose(module);
}

}  // namespace platform
