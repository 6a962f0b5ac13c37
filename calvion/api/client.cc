#include "calvion/api/client.h"

#include <string>
#include <utility>

#include "calvion/api/device_records.h"
#include "calvion/log/debug_log.h"

namespace calvion {
namespace {

constexpr int32_t kMaxIntervalMs = 3600 * 1000;

}  // namespace

Client::Client(const ClientArguments& arguments, LibrarySettings settings)
    : settings_(std::move(settings)),
      checked_(CheckTarget(arguments, kSystemDeviceNaming, &target_)),
      carriers_(target_.transport),
      controller_(std::make_shared<ModbusController>(target_, carriers_.NewCarrier(),
                                                     settings_.Log().Named("link"))) {}

Outcome Client::Connect() {
  if (!checked_.ok) return checked_;
  Outcome opened = controller_->Open();
  connected_ = opened.ok;
  return opened;
}

void Client::Disconnect() {
  // Telemetry comes from the controller: without a connection the listener stops.
  listener_.Stop();
  connected_ = false;
  controller_->Close();
}

Outcome Client::StartListener(int32_t intervalMs, TelemetryCallbackFn* callback) {
  if (!connected_) return Outcome::Refused("not connected");
  if (callback == nullptr) return Outcome::Refused("no callback");
  if (intervalMs <= 0 || intervalMs > kMaxIntervalMs) {
    return Outcome::Refused("interval outside 1..3600000 ms");
  }
  // The listener's connection lives as long as its run; the run may outlive
  // the client when the client is released from inside the callback.
  auto link = std::make_shared<ModbusController>(target_, carriers_.NewCarrier(),
                                                 settings_.Log().Named("listener"));
  const DebugLog log = settings_.Log();
  auto sampler = [link, log](TemperatureTelemetry* record) {
    LiveReading reading;
    std::string why;
    if (link->Poll(&reading, &why)) {
      *record = TelemetryOf(reading.wire, reading.unread);
      return true;
    }
    *record = TemperatureTelemetry{};
    log.Write("listener: no record this interval: " + why);
    return false;
  };
  const bool started = listener_.Start(std::chrono::milliseconds(intervalMs), callback,
                                       std::move(sampler), [link] { link->Interrupt(); });
  return started ? Outcome::Done() : Outcome::Refused("cannot restart from inside the callback");
}

}  // namespace calvion
