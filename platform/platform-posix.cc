// POSIX stand-ins for the Windows console and module calls.
#include "platform/platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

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

LoadResult LoadModule(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) return {module, 0};
  const char* reason = dlerror();
  // dlopen says "No such file or directory" for a missing library, itself or
  // one it needs; anything else means the file is there but cannot be loaded.
  bool missing = reason == nullptr || std::strstr(reason, "No such file or directory") != nullptr;
  return {nullptr, missing ? kErrorModNotFound : kErrorBadExeFormat};
}

LoadResult LoadModuleByName(const char* name, const char* appDirectory) {
  // dlopen's own search skips the executable's directory, which Windows
  // searches first; a file found there ends the search, loadable or not.
  if (appDirectory != nullptr) {
    const std::string besideExecutable = std::string(appDirectory) + name;
    if (access(besideExecutable.c_str(), F_OK) == 0) return LoadModule(besideExecutable.c_str());
  }
  // A name without a slash never makes dlopen look in the working directory.
  return LoadModule(name);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  dlclose(module);
}

}  // namespace platform
