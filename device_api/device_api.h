// The program's table of the library's entry points, bound at run time.
#ifndef SONDEX_DEVICE_API_DEVICE_API_H_
#define SONDEX_DEVICE_API_DEVICE_API_H_

#include "device_api/calvion_api.h"

// One pointer per entry point, in lookup order.
struct DeviceApi {
  void* module = nullptr;
  CreateClientFn* CreateClient = nullptr;
  DestroyClientFn* DestroyClient = nullptr;
  ConnectFn* Connect = nullptr;
  DisconnectFn* Disconnect = nullptr;
  SetPointControlFn* SetPointControl = nullptr;
  LoadProgramFn* LoadProgram = nullptr;
  StartProgramFn* StartProgram = nullptr;
  StopFn* Stop = nullptr;
  StartTelemetryListenerFn* StartTelemetryListener = nullptr;
  StopTelemetryListenerFn* StopTelemetryListener = nullptr;
  ClearAllPagesFn* ClearAllPages = nullptr;
};

#endif  // SONDEX_DEVICE_API_DEVICE_API_H_
