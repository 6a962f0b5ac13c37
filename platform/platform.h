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

// Loads a library by its full path.  The error code is taken right at the
// failure, before anything can reset it.
LoadResult LoadModule(const char* path);

// Loads a library by bare name the way LoadLibraryA searches for one: the
// executable's directory (appDirectory, with its trailing separator; null when
// unknown) first, then the system's places, and never the working directory,
// where anyone may have planted a file of that name.
LoadResult LoadModuleByName(const char* name, const char* appDirectory);

// The exported symbol of that name, or null.
void* ModuleSymbol(ModuleHandle module, const char* name);

void FreeModule(ModuleHandle module);

}  // namespace platform

#endif  // SONDEX_PLATFORM_PLATFORM_H_
