// The program's table of the library's entry points, bound at run time.
#ifndef SONDEX_DEVICE_API_DEVICE_API_H_
#define SONDEX_DEVICE_API_DEVICE_API_H_

#include "device_api/calvion_api.h"
#include "device_api/entry_point_names.h"
#include "platform/platform.h"

// The loaded library and one pointer per entry point, in lookup order; all
// null until loaded and bound.
struct DeviceApi {
  platform::ModuleHandle module = nullptr;
#define CALVION_ENTRY_POINT(Name) Name##Fn* Name = nullptr;
#include "device_api/entry_points.def"
};

// Nothing but the module and the listed entry points.
static_assert(sizeof(DeviceApi) ==
                  sizeof(void*) * (1 + sizeof kEntryPointNames / sizeof *kEntryPointNames),
              "DeviceApi holds a member that is not on the entry-point list");

// Where an entry point is looked up: the module's exported symbol of that
// name, or null (platform::ModuleSymbol; a test may pass its own).
using EntryPointLookup = void* (*)(platform::ModuleHandle module, const char* name);

// Binds every entry point of api from lookup(api.module, name), in lookup
// order.  Returns null when all were found; else the name of the first one
// that was not, which is then null, while the entry points after it are
// neither looked up nor changed.  Loads and unloads nothing.
inline const char* BindEntryPoints(DeviceApi& api, EntryPointLookup lookup) {
#define CALVION_ENTRY_POINT(Name)                                    \
  api.Name = reinterpret_cast<Name##Fn*>(lookup(api.module, #Name)); \
  if (api.Name == nullptr) return #Name;
#include "device_api/entry_points.def"
  return nullptr;
}

#endif  // SONDEX_DEVICE_API_DEVICE_API_H_
