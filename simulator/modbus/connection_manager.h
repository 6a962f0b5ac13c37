// The set of open connections: it starts them, stops them, makes room for a
// new client beyond the cap by stopping the least recently active one (a
// serial line, Pinned, is neither counted nor evicted), and
// stops them all when the server ends.  A stopped connection's page buffers
// go with it.  Every member runs on the io thread.
#ifndef SONDEX_SIMULATOR_MODBUS_CONNECTION_MANAGER_H_
#define SONDEX_SIMULATOR_MODBUS_CONNECTION_MANAGER_H_

#include <set>
#include <vector>

#include "simulator/modbus/connection.h"
#include "simulator/plant/plant.h"

namespace sim {

class ConnectionManager {
 public:
  // plant outlives the manager; maxConnections at least 1.
  ConnectionManager(Plant* plant, int maxConnections) : plant_(plant), max_(maxConnections) {}
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Stops the least recently active connection first when the cap is
  // reached, then starts connection.
  void Start(const ConnectionPtr& connection);
  // Stops connection if it is still open; a second call does nothing.
  void Stop(ConnectionPtr connection);  // by value: it erases the set's copy
  void StopAll();
  // The open connections' clients, oldest connection first.
  std::vector<ClientSnapshot> Clients() const;

 private:
  size_t Evictable() const;

  Plant* plant_;
  const size_t max_;
  std::set<ConnectionPtr> connections_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_CONNECTION_MANAGER_H_
