// The library's one global: which handles it gave out.  A handle is a number
// never given out twice, so a stale or made-up handle finds nothing instead
// of memory that is gone.
#ifndef SONDEX_CALVION_API_CLIENT_REGISTRY_H_
#define SONDEX_CALVION_API_CLIENT_REGISTRY_H_

#include <memory>

#include "calvion/api/client.h"
#include "device_api/calvion_api.h"

namespace calvion {

ClientHandle RegisterClient(std::shared_ptr<Client> client);
// Null for a handle not (or no longer) registered.
std::shared_ptr<Client> FindClient(ClientHandle handle);
std::shared_ptr<Client> UnregisterClient(ClientHandle handle);

}  // namespace calvion

#endif  // SONDEX_CALVION_API_CLIENT_REGISTRY_H_
