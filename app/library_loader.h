// Finding, loading and binding the device library.
#ifndef SONDEX_APP_LIBRARY_LOADER_H_
#define SONDEX_APP_LIBRARY_LOADER_H_

#include "device_api/device_api.h"
#include "platform/platform.h"
#include "telemetry/console_lock.h"

inline constexpr char kLibraryFileName[] = "calvion.dll";

// Loads calvion.dll from the executable's directory, else by bare name through
// the system's search, into api.module.  On failure prints the load failure
// with the system's error code and returns false.
bool LoadDeviceLibrary(DeviceApi& api);

// Resolves one entry point into out (null included); reports a missing one.
template <typename Function>
bool LoadFn(platform::ModuleHandle module, const char* name, Function*& out) {
  out = reinterpret_cast<Function*>(platform::ModuleSymbol(module, name));
  if (out == nullptr) {
    WriteStderrLine(std::string("[失败] 无法取得导出函数: ") + name);
    return false;
  }
  return true;
}

// Binds the entry points in lookup order; the first one missing ends the
// binding, and the names after it are not looked up.  Does not unload the
// library.
bool BindDeviceApi(DeviceApi& api);

#endif  // SONDEX_APP_LIBRARY_LOADER_H_
