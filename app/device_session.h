// The loaded library and the client, with one owner for the whole run.
#ifndef SONDEX_APP_DEVICE_SESSION_H_
#define SONDEX_APP_DEVICE_SESSION_H_

#include "app/run_settings.h"
#include "device_api/device_api.h"

// Holds the library from a successful load and the client from a successful
// CreateClient until ClientTeardown releases them.  The destructor runs
// ClientTeardown, so each failure of the script is a plain return; the normal
// end calls it itself, before the closing line.  No exception is caught
// anywhere: one that escapes ends the program without reaching the
// destructor, and so without the release.
class DeviceSession {
 public:
  DeviceSession() = default;
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  ~DeviceSession() { ClientTeardown(); }

  // Loads calvion.dll and binds its entry points.  On failure prints why and
  // returns false.
  bool Load();

  // Creates the client for the target of settings, its slave id narrowed to
  // the low 8 bits.  When the library gives none, prints the failure and
  // returns false.
  bool CreateClient(const RunSettings& settings);

  const DeviceApi& api() const { return api_; }
  ClientHandle client() const { return client_; }

  // Releases what is held, each at most once, in the only safe order:
  // StopTelemetryListener (its thread calls into the program), Disconnect,
  // DestroyClient, then the library.  Results are ignored; prints nothing.
  void ClientTeardown();

 private:
  DeviceApi api_;
  ClientHandle client_ = nullptr;
};

#endif  // SONDEX_APP_DEVICE_SESSION_H_
