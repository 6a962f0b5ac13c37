/*
 * Takes the run from library to client and back. Load comes before CreateClient, which calls
 * through the table Load has bound, and ClientTeardown undoes both.
 */
#include "app/device_session.h"

#include <cstdint>

#include "app/library_loader.h"
#include "platform/platform.h"
#include "telemetry/console_writer.h"

namespace {

constexpr std::int32_t kConnectTimeoutMs = 1000;
constexpr std::int32_t kResponseTimeoutMs = 1000;

}  // namespace

// When binding fails after a good load, api_.module stays set, so ClientTeardown still unloads the
// library.
bool DeviceSession::Load() { return LoadDeviceLibrary(api_) && BindDeviceApi(api_); }

bool DeviceSession::CreateClient(const RunSettings& settings) {
  // A slave id of 300 reaches the library as 44, its low 8 bits.
  client_ = api_.CreateClient(settings.ip.c_str(), settings.port,
                              static_cast<std::uint8_t>(settings.slaveId), kConnectTimeoutMs,
                              kResponseTimeoutMs);
  if (client_ != nullptr) return true;
  WriteStderrLine("[失败] CreateClient");
  return false;
}

void DeviceSession::ClientTeardown() {
  // Skipping a null client also covers a failed Load, after which these entries may be unbound.
  if (client_ != nullptr) {
    api_.StopTelemetryListener(client_);
    api_.Disconnect(client_);
    api_.DestroyClient(client_);
    client_ = nullptr;
  }
  if (api_.module != nullptr) platform::FreeModule(api_.module);
  // Every pointer of the table leads into the library just unloaded.
  api_ = DeviceApi{};
}
