// What a client handle stands for: the connection settings, the link the
// commands take and the telemetry listener.
//
// Thread-safety: the entry points may call any member from any thread;
// commands on the one link are serialised by ModbusController.  Over TCP the
// listener has a connection of its own and never shares a lock with a
// command.  On a serial line a second open of the device would be a second
// master on the bus (and Windows refuses it), so the commands and the
// listener share the one open port (a SerialBus) and take turns, one
// transaction at a time; a listener waiting for its turn is woken by its
// own interrupt, so StopListener stays prompt while a command holds the
// line, and a command waits at most one listener transaction for its turn.
#ifndef SONDEX_CALVION_API_CLIENT_H_
#define SONDEX_CALVION_API_CLIENT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "calvion/api/library_settings.h"
#include "calvion/api/run_record.h"
#include "calvion/api/telemetry_listener.h"
#include "calvion/carrier/carrier.h"
#include "calvion/device/modbus_controller.h"
#include "calvion/address/connection_target.h"

namespace calvion {

class Client {
 public:
  // Checks arguments at once (CheckTarget), the response time-out replaced
  // by the settings' when set; Connect reports the outcome.  The command
  // link and the listener's are tuned as settings say (Tuning).  Opens the
  // settings' record file, if any, for this client; one that cannot be
  // opened gives one warning line on stderr and the client records nothing.
  Client(const ClientArguments& arguments, LibrarySettings settings);

  // The checked target; meaningful once Connect succeeded.
  const ConnectionTarget& Target() const { return target_; }
  const LibrarySettings& Settings() const { return settings_; }
  // The controller behind the command link.
  ModbusController& Device() { return *controller_; }

  // Refused with the target's fault (one line: a malformed address, a port
  // or baud rate out of range, ...), or opens the command link and reads the
  // controller's identity: Done once the controller answered.
  Outcome Connect();
  // Stops the listener and closes the link; harmless when closed.
  void Disconnect();
  // Whether Connect succeeded since the last Disconnect: commands are
  // accepted, and reconnect once when the connection dropped meanwhile.
  bool Connected() const { return connected_; }

  // Starts the listener; over TCP on a connection of its own, opened at its
  // first tick; on a serial line on the shared port.
  Outcome StartListener(int32_t intervalMs, TelemetryCallbackFn* callback);
  // Returns once no callback runs or will; cuts short a poll in progress.
  void StopListener() { listener_.Stop(); }
  // Adds a page the controller accepted to the record, when recording.
  void RecordPage(const protocol::Page& page);

 private:
  const LibrarySettings settings_;
  ConnectionTarget target_;
  const Outcome checked_;
  // The carriers of the command link and the listener's.
  const CarrierSource carriers_;
  const std::shared_ptr<ModbusController> controller_;
  std::atomic<bool> connected_{false};
  // Shared with the listener's run, which may outlive the client.
  const std::shared_ptr<RunRecord> record_;
  TelemetryListener listener_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_API_CLIENT_H_
