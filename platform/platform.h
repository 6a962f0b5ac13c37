// The few operating-system calls the program makes: the console's code page
// and loading the device library.  One implementation per platform, in
// platform-win32.cc and platform-posix.cc; the rest of the program sees only
// this interface.
#ifndef SONDEX_PLATFORM_PLATFORM_H_
#define SONDEX_PLATFORM_PLATFORM_H_

#include <cstdint>

namespace platform {

using ModuleHandle = void*;

// Selects UTF-8 for the console's output, then its input.  Results ignored.
void SetConsoleUtf8();

// Copies the executable's full path into buffer, as GetModuleFileNameA does
// for the executable itself: returns the path's length when it fits with its
// terminator, or size when the path was truncated to size - 1 bytes, or 0.
std::uint32_t ExecutablePath(char* buffer, std::uint32_t size);

struct LoadResult {
  ModuleHandle module;      // null when the load failed
  std::uint32_t errorCode;  // the system's code for a failed load, else 0
};

// Loads a library by full path, or by bare name through the system's search.
// The error code is taken right at the failure, before anything can reset it.
LoadResult LoadModule(const char* pathOrName);

// Narrows the search of a later bare-name load to safe places: the working
// directory is not searched.  appDirectory is the executable's directory with
// its trailing separator, or null when that is unknown.
void RestrictModuleSearch(const char* appDirectory);

// The exported symbol of that name, or null.
void* ModuleSymbol(ModuleHandle module, const char* name);

void FreeModule(ModuleHandle module);

}  // namespace platform

#endif  // SONDEX_PLATFORM_PLATFORM_H_
