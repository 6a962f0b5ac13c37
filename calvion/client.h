// What a client handle stands for: the connection settings, the controller
// behind them and the telemetry listener.
#ifndef SONDEX_CALVION_CLIENT_H_
#define SONDEX_CALVION_CLIENT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "calvion/connection_target.h"
#include "controller_protocol/controller.h"
#include "calvion/library_settings.h"
#include "calvion/telemetry_listener.h"

namespace calvion {

class Client {
 public:
  Client(ConnectionTarget target, LibrarySettings settings, std::shared_ptr<Controller> controller);

  const ConnectionTarget& Target() const { return target_; }
  const LibrarySettings& Settings() const { return settings_; }
  Controller& Device() { return *controller_; }

  Outcome Connect();
  void Disconnect();
  bool Connected() const { return connected_; }

  Outcome StartListener(int32_t intervalMs, TelemetryCallbackFn* callback);
  void StopListener() { listener_.Stop(); }

 private:
  const ConnectionTarget target_;
  const LibrarySettings settings_;
  // Shared with the listener thread, which may outlive the client when the
  // client is released from inside its own callback.
  const std::shared_ptr<Controller> controller_;
  std::atomic<bool> connected_{false};
  TelemetryListener listener_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_CLIENT_H_
