/*
 * Ties a command connection and a listener to a single checked target. The constructor checks the
 * target and builds the command controller; Connect opens it and sets connected_, which
 * StartListener requires. Each listener run polls through a second controller with its own lock,
 * so a poll does not queue behind a command's mutex. On a serial target both carriers are given
 * the same bus_.
 */
#include "calvion/client.h"

#include <string>
#include <utility>

#include "calvion/debug_log.h"

namespace calvion {
namespace {

constexpr int32_t kMaxIntervalMs = 3600 * 1000;

}  // namespace

Client::Client(const ClientArguments& arguments, LibrarySettings settings)
    : settings_(std::move(settings)),
      checked_(CheckTarget(arguments, kSystemDeviceNaming, &target_)),
      bus_(checked_.ok && target_.transport.kind == TransportKind::RtuSerial
               ? std::make_shared<SerialBus>(target_.transport.serial)
               : nullptr),
      controller_(std::make_shared<ModbusController>(target_, NewCarrier(target_, bus_),
                                                     LogFor("link"))) {}

LinkLog Client::LogFor(const char* role) const {
  LinkLog log;
  log.debug = settings_.debugLog;
  log.trace = settings_.traceFrames;
  log.name = role;
  return log;
}

Outcome Client::Connect() {
  // The constructor cannot return its verdict, so a bad target is reported here, before the
  // controller is opened.
  if (!checked_.ok) return checked_;
  Outcome opened = controller_->Open();
  connected_ = opened.ok;
  return opened;
}

void Client::Disconnect() {
  // Telemetry comes from the controller: without a connection the listener stops.
  listener_.Stop();
  // Cleared before Close, which waits for a running command, so StartListener is refused from here
  // on.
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
  auto link =
      std::make_shared<ModbusController>(target_, NewCarrier(target_, bus_), LogFor("listener"));
  const bool debug = settings_.debugLog;
  // Holds link by value, as does the interrupt function below, so the controller lives until both
  // are gone.
  auto sampler = [link, debug](TemperatureTelemetry* record) {
    std::string why;
    if (link->Poll(record, &why)) return true;
    if (debug) WriteLogLine("listener: no record this interval: " + why);
    return false;
  };
  const bool started = listener_.Start(std::chrono::milliseconds(intervalMs), callback,
                                       std::move(sampler), [link] { link->Interrupt(); });
  return started ? Outcome::Done() : Outcome::Refused("cannot restart from inside the callback");
}

}  // namespace calvion
