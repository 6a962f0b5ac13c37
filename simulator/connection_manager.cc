/*
 * Owns the live connections; when the set is full, a newcomer replaces the one idle longest.
 */
#include "simulator/connection_manager.h"

#include <algorithm>

namespace sim {

void ConnectionManager::Start(const ConnectionPtr& connection) {
  if (connections_.size() >= max_) {
    const auto oldest = std::min_element(
        connections_.begin(), connections_.end(), [](const ConnectionPtr& a, const ConnectionPtr& b) {
          return a->LastActivity() < b->LastActivity();
        });
    Stop(*oldest);
  }
  connections_.insert(connection);
  connection->Start();
}

// Taken by value: StopAll passes a reference into the set, which the erase would leave dangling. A
// second Stop finds nothing and returns.
void ConnectionManager::Stop(ConnectionPtr connection) {
  if (connections_.erase(connection) == 0) return;
  connection->Stop();
  plant_->ForgetConnection(connection->Id());
}

void ConnectionManager::StopAll() {
  while (!connections_.empty()) Stop(*connections_.begin());
}

}  // namespace sim
