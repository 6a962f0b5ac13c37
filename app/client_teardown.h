#ifndef SONDEX_APP_CLIENT_TEARDOWN_H_
#define SONDEX_APP_CLIENT_TEARDOWN_H_

#include "device_api/device_api.h"

// Releases the client and the library, in the only safe order: the listener
// first (its thread calls into the program), the library last.  Results are
// ignored; prints nothing.
void ReleaseClientAndLibrary(const DeviceApi& api, ClientHandle client);

// The release run on every failure once the client exists.  Refers to the
// table and the handle rather than copying them.
class ClientTeardown {
 public:
  ClientTeardown(const DeviceApi& api, const ClientHandle& client) : api_(api), client_(client) {}

  void operator()() const { ReleaseClientAndLibrary(api_, client_); }

 private:
  const DeviceApi& api_;
  const ClientHandle& client_;
};

#endif  // SONDEX_APP_CLIENT_TEARDOWN_H_
