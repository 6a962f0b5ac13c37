/*
 * Ties one client to a checked target, a controller for commands, an optional record and the
 * telemetry listener. Faults in the arguments are found at construction but reported by Connect,
 * which has to succeed before StartListener accepts a run. Each listener run polls through a
 * controller object of its own, turns the reading into a telemetry record and, when recording,
 * adds what was delivered to the run record.
 */
#include "calvion/api/client.h"

#include <string>
#include <utility>

#include "calvion/api/device_records.h"
#include "calvion/log/debug_log.h"
#include "calvion/log/environment.h"

namespace calvion {
namespace {

constexpr int32_t kMaxIntervalMs = 3600 * 1000;

// The program's arguments with what the operator's settings replace.
ClientArguments Tuned(ClientArguments arguments, const LibrarySettings& settings) {
  arguments.responseTimeoutMs = settings.ResponseTimeoutMs(arguments.responseTimeoutMs);
  return arguments;
}

// The record the settings name, or null when none is named or it cannot be opened.
std::shared_ptr<RunRecord> OpenRecord(const LibrarySettings& settings) {
  if (!settings.recordPath) return nullptr;
  std::string why;
  std::shared_ptr<RunRecord> record = RunRecord::Open(*settings.recordPath, &why);
  if (!record) {
    WriteLogLine("warning: " + std::string(kRecordVariable) + "=" + *settings.recordPath +
                 ": cannot open: " + why + "; no record");
  }
  return record;
}

}  // namespace

// Members are initialised in the order the class declares them, and this relies on it: settings_
// is moved in before Tuned reads it, and CheckTarget fills target_ before the carriers and the
// controller use it. After a refusal these are still built, but Connect returns before opening
// anything.
Client::Client(const ClientArguments& arguments, LibrarySettings settings)
    : settings_(std::move(settings)),
      checked_(CheckTarget(Tuned(arguments, settings_), kSystemDeviceNaming, &target_)),
      carriers_(target_.transport),
      controller_(std::make_shared<ModbusController>(target_, carriers_.NewCarrier(),
                                                     settings_.Log().Named("link"),
                                                     settings_.Tuning())),
      record_(OpenRecord(settings_)) {}

void Client::RecordPage(const protocol::Page& page) {
  std::string why;
  if (record_ && !record_->Page(page, &why)) settings_.Log().Write("record: cannot write: " + why);
}

Outcome Client::Connect() {
  if (!checked_.ok) return checked_;
  Outcome opened = controller_->Open();
  // A failed attempt clears the flag too, even if an earlier one had succeeded.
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
                                                 settings_.Log().Named("listener"),
                                                 settings_.Tuning());
  const DebugLog log = settings_.Log();
  // Captures the controller and the log by value and never this, so it stays valid without the
  // client. A failed poll clears the record, logs why and returns false.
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
  TelemetryListener::Observer observer;
  if (record_) {
    observer = [record = record_, log](const TemperatureTelemetry& delivered) {
      std::string why;
      if (!record->Row(delivered, std::chrono::system_clock::now(), &why)) {
        log.Write("record: cannot write: " + why);
      }
    };
  }
  // The interrupt function shares the sampler's controller, so a stop reaches the very poll that
  // is in progress.
  const bool started =
      listener_.Start(std::chrono::milliseconds(intervalMs), callback, std::move(sampler),
                      [link] { link->Interrupt(); }, std::move(observer));
  return started ? Outcome::Done() : Outcome::Refused("cannot restart from inside the callback");
}

}  // namespace calvion
