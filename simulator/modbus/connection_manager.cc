/*
 * Keeps the set of open connections and caps the unpinned ones. Eviction and shutdown both go
 * through Stop, so a connection leaves the set, closes and has its plant state forgotten in one
 * step.
 */
#include "simulator/modbus/connection_manager.h"

#include <algorithm>

namespace sim {

void ConnectionManager::Start(const ConnectionPtr& connection) {
  if (!connection->Pinned() && Evictable() >= max_) {
    ConnectionPtr oldest;
    for (const ConnectionPtr& open : connections_) {
      if (!open->Pinned() && (!oldest || open->LastActivity() < oldest->LastActivity())) oldest = open;
    }
    // oldest is set here: with max_ at least 1, reaching the cap means the loop met an unpinned
    // connection.
    Stop(oldest);
  }
  // Inserted before it starts, so that a Stop made during Start finds it in the set.
  connections_.insert(connection);
  connection->Start();
}

size_t ConnectionManager::Evictable() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const ConnectionPtr& c) { return !c->Pinned(); }));
}

void ConnectionManager::Stop(ConnectionPtr connection) {
  // Erased before it is stopped, so a nested call for the same connection returns here.
  if (connections_.erase(connection) == 0) return;
  connection->Stop();
  plant_->ForgetConnection(connection->Id());
}

std::vector<ClientSnapshot> ConnectionManager::Clients() const {
  std::vector<const Connection*> open;
  for (const ConnectionPtr& connection : connections_) open.push_back(connection.get());
  // The set is ordered by pointer, so the ids supply the order.
  std::sort(open.begin(), open.end(),
            [](const Connection* a, const Connection* b) { return a->Id() < b->Id(); });
  std::vector<ClientSnapshot> clients;
  clients.reserve(open.size());
  for (const Connection* connection : open) clients.push_back(connection->Client());
  return clients;
}

void ConnectionManager::StopAll() {
  while (!connections_.empty()) Stop(*connections_.begin());
}

}  // namespace sim
