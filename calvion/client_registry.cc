/*
 * Hands out numbers dressed as handles and maps them back to clients under one mutex. A handle is
 * never dereferenced, so one already released just finds nothing.
 */
#include "calvion/client_registry.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace calvion {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Client>> clients;
  std::uintptr_t lastId = 0;
};

// Never destroyed: a client the program did not release must not be torn
// down (and its thread joined) while the library is being unloaded.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::uintptr_t IdOf(ClientHandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

ClientHandle RegisterClient(std::shared_ptr<Client> client) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Counts up from 1 and does not go back to a released number; a null handle, which is 0, matches
  // no client.
  const std::uintptr_t id = ++registry.lastId;
  registry.clients.emplace(id, std::move(client));
  return reinterpret_cast<ClientHandle>(id);
}

std::shared_ptr<Client> FindClient(ClientHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.clients.find(IdOf(handle));
  // The caller gets a share of the client, which stays alive for it even if another thread
  // unregisters the handle meanwhile.
  return found == registry.clients.end() ? nullptr : found->second;
}

std::shared_ptr<Client> UnregisterClient(ClientHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.clients.find(IdOf(handle));
  if (found == registry.clients.end()) return nullptr;
  // Moved out before the erase: the last share can then end in the caller, after the lock is gone,
  // and a slow teardown holds up no lookup.
  std::shared_ptr<Client> client = std::move(found->second);
  registry.clients.erase(found);
  return client;
}

}  // namespace calvion
