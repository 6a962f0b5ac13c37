#include "calvion/client.h"

#include <utility>

namespace calvion {
namespace {

constexpr int32_t kMaxIntervalMs = 3600 * 1000;

}  // namespace

Client::Client(ConnectionTarget target, LibrarySettings settings,
               std::shared_ptr<Controller> controller)
    : target_(std::move(target)), settings_(std::move(settings)), controller_(std::move(controller)) {}

Outcome Client::Connect() {
  Outcome checked = CheckTarget(target_);
  if (checked.ok) connected_ = true;
  return checked;
}

void Client::Disconnect() {
  // Telemetry comes over the connection: without one the listener stops.
  listener_.Stop();
  connected_ = false;
}

Outcome Client::StartListener(int32_t intervalMs, TelemetryCallbackFn* callback) {
  if (!connected_) return Outcome::Refused("not connected");
  if (callback == nullptr) return Outcome::Refused("no callback");
  if (intervalMs <= 0 || intervalMs > kMaxIntervalMs) {
    return Outcome::Refused("interval outside 1..3600000 ms");
  }
  std::shared_ptr<Controller> controller = controller_;
  const bool started = listener_.Start(std::chrono::milliseconds(intervalMs), callback,
                                       [controller] { return controller->ReadTelemetry(); });
  return started ? Outcome::Done() : Outcome::Refused("cannot restart from inside the callback");
}

}  // namespace calvion
