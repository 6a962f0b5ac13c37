// The Windows console and module calls.
#include "platform/platform.h"

#include <windows.h>
// An old 16-bit alias of FreeLibrary, which would rename ours.
#undef FreeModule

namespace platform {

void SetConsoleUtf8() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

std::uint32_t ExecutablePath(char* buffer, std::uint32_t size) {
  const DWORD length = GetModuleFileNameA(nullptr, buffer, size);
  // Windows terminates a truncated path; Wine, like Windows XP, leaves the
  // last byte a path character.
  if (length == size && size > 0) buffer[size - 1] = '\0';
  return length;
}

LoadResult LoadModule(const char* path) {
  HMODULE module = LoadLibraryA(path);
  if (module != nullptr) return {module, 0};
  // Read at once: any call in between, a console write included, may reset it.
  const DWORD error = GetLastError();
  return {nullptr, error};
}

LoadResult LoadModuleByName(const char* name, const char* appDirectory) {
  // Any directory given to SetDllDirectoryA takes the working directory's
  // place in the search.  The executable's directory is searched first
  // anyway; Windows would also take an empty string, but Wine ignores that
  // and keeps the working directory.
  if (appDirectory != nullptr) {
    SetDllDirectoryA(appDirectory);
  } else {
    char systemDirectory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(systemDirectory, MAX_PATH);
    SetDllDirectoryA(length > 0 && length < MAX_PATH ? systemDirectory : "");
  }
  return LoadModule(name);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  // GetProcAddress hands back a generic function pointer; the caller casts it
  // to the entry point's own type.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(ModuleHandle module) {
  FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
