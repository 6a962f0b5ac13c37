// The program's table of the library's entry points, bound at run time.
#ifndef SONDEX_DEVICE_API_DEVICE_API_H_
#define SONDEX_DEVICE_API_DEVICE_API_H_

#include "device_api/calvion_api.h"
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

#endif  // SONDEX_DEVICE_API_DEVICE_API_H_
