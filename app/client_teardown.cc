/*
 * Shuts one client down, then unloads the library its calls live in.
 */
#include "app/client_teardown.h"

#include "platform/platform.h"

void ReleaseClientAndLibrary(const DeviceApi& api, ClientHandle client) {
  api.StopTelemetryListener(client);
  api.Disconnect(client);
  api.DestroyClient(client);
  platform::FreeModule(api.module);
}
