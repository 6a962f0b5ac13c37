#include "calvion/api/client_registry.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace calvion {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Client>> clients;
  std::uintptr_t lastId = 0;

  // Runs while the library is unloaded.  A client the program did not
  // release is left alone, not torn down: joining its listener thread there
  // could deadlock the loader.
  ~Registry() {
    for (auto& entry : clients) new std::shared_ptr<Client>(std::move(entry.second));
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::uintptr_t IdOf(ClientHandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

ClientHandle RegisterClient(std::shared_ptr<Client> client) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::uintptr_t id = ++registry.lastId;
  registry.clients.emplace(id, std::move(client));
  return reinterpret_cast<ClientHandle>(id);
}

std::shared_ptr<Client> FindClient(ClientHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.clients.find(IdOf(handle));
  return found == registry.clients.end() ? nullptr : found->second;
}

std::shared_ptr<Client> UnregisterClient(ClientHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.clients.find(IdOf(handle));
  if (found == registry.clients.end()) return nullptr;
  std::shared_ptr<Client> client = std::move(found->second);
  registry.clients.erase(found);
  return client;
}

}  // namespace calvion
