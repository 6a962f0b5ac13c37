// controller-sim's network side: a Modbus TCP server on one Asio
// io_context thread.  Every connection reads into a frame reader of its own,
// so a half-sent frame or a silent client never holds up another; answers go
// out in request order per connection.  Idle connections are closed, and a
// new client beyond the cap evicts the least recently active one.
#ifndef SONDEX_SIMULATOR_MODBUS_SERVER_H_
#define SONDEX_SIMULATOR_MODBUS_SERVER_H_

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <asio.hpp>

#include "simulator/clocked_model.h"
#include "simulator/request_handler.h"
#include "simulator/sim_options.h"

namespace sim {

class ModbusServer {
 public:
  // io, options and clocked outlive the server; every member function and
  // every handler runs on the thread that runs io.
  ModbusServer(asio::io_context& io, const SimOptions& options, ClockedModel* clocked);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Binds and listens on options.address:port, then starts accepting and
  // stepping the model.  Returns false with *error set (one line) when the
  // address is not numeric or cannot be bound.
  bool Listen(std::string* error);
  // "ADDRESS:PORT" with the port actually bound; IPv6 in brackets.
  std::string LocalAddress() const;
  // Closes the listener and every connection and stops the clock, so that
  // io.run() returns.
  void Stop();

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  using Clock = std::chrono::steady_clock;

  void Accept();
  void StartRead(const ConnectionPtr& connection);
  void Process(const ConnectionPtr& connection);
  void PumpWrites(const ConnectionPtr& connection);
  void ArmIdleTimer(const ConnectionPtr& connection);
  void Close(ConnectionPtr connection);  // by value: it erases the list's copy
  void EvictLeastRecentlyActive();
  void CatchUp();
  void Tick();

  asio::io_context& io_;
  const SimOptions& options_;
  ClockedModel* clocked_;
  RequestHandler handler_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptRetry_;
  asio::steady_timer tick_;
  const Clock::time_point poweredOn_;
  std::list<ConnectionPtr> connections_;
  int64_t requestsSeen_ = 0;
  bool stopped_ = false;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_SERVER_H_
