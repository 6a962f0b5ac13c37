// sondex: drives one temperature controller through the calvion library
// along a fixed script and prints every step, every outcome and the live
// telemetry.
#include <cstdint>

#include "app/client_teardown.h"
#include "app/library_loader.h"
#include "app/monitoring_phase.h"
#include "app/program_run_phase.h"
#include "app/run_settings.h"
#include "device_api/device_api.h"
#include "platform/platform.h"
#include "telemetry/console_lock.h"

namespace {

constexpr std::int32_t kConnectTimeoutMs = 1000;
constexpr std::int32_t kResponseTimeoutMs = 1000;

}  // namespace

int main(int argc, char** argv) {
  platform::SetConsoleUtf8();
  const RunSettings settings = ReadRunSettings(argc, argv);
  WriteStdoutLine(BannerLine());
  WriteStdoutLine(TargetLine(settings));
  WriteStdoutLine(UsageLine());

  DeviceApi api;
  if (!LoadDeviceLibrary(api)) return 1;
  if (!BindDeviceApi(api)) {
    platform::FreeModule(api.module);
    return 1;
  }

  // The slave address travels as its low 8 bits.
  const ClientHandle client =
      api.CreateClient(settings.ip.c_str(), settings.port, static_cast<std::uint8_t>(settings.slaveId),
                       kConnectTimeoutMs, kResponseTimeoutMs);
  if (client == nullptr) {
    WriteStderrLine("[失败] CreateClient");
    platform::FreeModule(api.module);
    return 1;
  }
  const ClientTeardown teardown(api, client);

  if (api.Connect(client) == 0) {
    WriteStderrLine("[失败] Connect");
    teardown();
    return 1;
  }
  WriteStdoutLine("[成功] Connect");

  if (!RunMonitoringPhase(api, client, settings, teardown)) return 1;
  return RunProgramPhase(api, client, settings, teardown);
}
