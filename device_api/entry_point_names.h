// The entry points' export names, from the one list, for the C++ code that
// looks them up or checks a name against them (the program's binding, the
// library's settings, the tests).  calvion_api.h spells its declarations out
// for callers who have that header alone; the checks below hold them to the
// list.
#ifndef SONDEX_DEVICE_API_ENTRY_POINT_NAMES_H_
#define SONDEX_DEVICE_API_ENTRY_POINT_NAMES_H_

#include <type_traits>

#include "device_api/calvion_api.h"

// Every listed entry point is declared in calvion_api.h with its own type.
#define CALVION_ENTRY_POINT(Name)                                 \
  static_assert(std::is_same<decltype(::Name), Name##Fn>::value, \
                #Name " is not declared in calvion_api.h with the type " #Name "Fn");
#include "device_api/entry_points.def"

// The export names, in lookup order.
inline constexpr const char* kEntryPointNames[] = {
#define CALVION_ENTRY_POINT(Name) #Name,
#include "device_api/entry_points.def"
};

#endif  // SONDEX_DEVICE_API_ENTRY_POINT_NAMES_H_
