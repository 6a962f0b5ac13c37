// What a client handle stands for: the connection settings, the connection
// the commands take and the telemetry listener with a connection of its own.
//
// Thread-safety: the entry points may call any member from any thread;
// commands on the one connection are serialised by ModbusController.  The
// listener never shares a connection (and so never a lock) with a command:
// a command waiting on a silent controller cannot hold up
// StopTelemetryListener, nor the other way round.
#ifndef SONDEX_CALVION_CLIENT_H_
#define SONDEX_CALVION_CLIENT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "calvion/connection_target.h"
#include "calvion/library_settings.h"
#include "calvion/modbus_controller.h"
#include "calvion/telemetry_listener.h"

namespace calvion {

class Client {
 public:
  Client(ConnectionTarget target, LibrarySettings settings);

  const ConnectionTarget& Target() const { return target_; }
  const LibrarySettings& Settings() const { return settings_; }
  // The controller behind the command connection.
  ModbusController& Device() { return *controller_; }

  // Checks the target, then opens the command connection and reads the
  // controller's identity: Done once the controller answered.
  Outcome Connect();
  // Stops the listener and closes the connection; harmless when closed.
  void Disconnect();
  // Whether Connect succeeded since the last Disconnect: commands are
  // accepted, and reconnect once when the connection dropped meanwhile.
  bool Connected() const { return connected_; }

  // Starts the listener on a connection of its own, opened at its first tick.
  Outcome StartListener(int32_t intervalMs, TelemetryCallbackFn* callback);
  // Returns once no callback runs or will; cuts short a poll in progress.
  void StopListener() { listener_.Stop(); }

 private:
  LinkLog LogFor(const char* role) const;

  const ConnectionTarget target_;
  const LibrarySettings settings_;
  const std::shared_ptr<ModbusController> controller_;
  std::atomic<bool> connected_{false};
  TelemetryListener listener_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_CLIENT_H_
