// controller-sim's network side: the acceptor and the plant's clock on one
// Asio io_context thread.  Each accepted client becomes a Connection, kept
// by the ConnectionManager; the plant is brought up to the present before
// every request and on a periodic timer, and the fault board's changes
// (switched or scheduled) are taken over then.  With a front panel feed it
// also hands the plant's state to the panel.
#ifndef SONDEX_SIMULATOR_MODBUS_MODBUS_SERVER_H_
#define SONDEX_SIMULATOR_MODBUS_MODBUS_SERVER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "simulator/modbus/connection_manager.h"
#include "simulator/modbus/faults.h"
#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/panel_feed.h"
#include "simulator/plant/plant.h"
#include "simulator/modbus/request_handler.h"
#include "simulator/modbus/server_options.h"

namespace sim {

class ModbusServer {
 public:
  // io, options, plant, board and feed outlive the server; every member
  // function and every handler runs on the thread that runs io.  feed may
  // be null (no front panel).
  ModbusServer(boost::asio::io_context& io, const ServerOptions& options, Plant* plant,
               FaultBoard* board, panel::PanelFeed* feed);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Binds and listens on options.address:port, then starts accepting and
  // stepping the plant.  Returns false with *error set (one line) when the
  // address is not numeric or cannot be bound.
  bool Listen(std::string* error);
  // "ADDRESS:PORT" with the port actually bound; IPv6 in brackets.
  std::string LocalAddress() const;
  // Closes the listener and every connection and stops the clock, so that
  // io.run() returns.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  void Accept();
  void CatchUp();
  void TakeFaults();
  void Tick();
  void Publish();
  void AddTrendPoints(const std::vector<SecondSample>& samples);

  const ServerOptions& options_;
  Plant* plant_;
  FaultBoard* board_;
  panel::PanelFeed* feed_;
  bool faultsTaken_ = false;      // the board's state was taken over once
  uint64_t faultGeneration_ = 0;  // of the board's state last taken over
  bool schedulePending_;          // the board may still hold scheduled changes
  Faults faults_;
  RequestHandler handler_;
  ConnectionManager connections_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptRetry_;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer publish_;
  const Clock::time_point poweredOn_;
  ConnectionId nextConnection_ = 1;
  bool stopped_ = false;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_MODBUS_SERVER_H_
