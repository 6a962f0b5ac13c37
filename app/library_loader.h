// Finding, loading and binding the device library.
#ifndef SONDEX_APP_LIBRARY_LOADER_H_
#define SONDEX_APP_LIBRARY_LOADER_H_

#include "device_api/device_api.h"

inline constexpr char kLibraryFileName[] = "calvion.dll";

// Loads calvion.dll from the executable's directory, else by bare name through
// the system's search, into api.module.  On failure prints the load failure
// with the system's error code and returns false.
bool LoadDeviceLibrary(DeviceApi& api);

// Binds the entry points in lookup order (BindEntryPoints); the first one
// missing ends the binding and is reported, and the names after it are not
// looked up.  Does not unload the library.
bool BindDeviceApi(DeviceApi& api);

#endif  // SONDEX_APP_LIBRARY_LOADER_H_
