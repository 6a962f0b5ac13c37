// controller-sim's network side: its transports and the plant's clock on
// one Asio io_context thread.  The transports are a Modbus TCP acceptor, an
// RTU-over-TCP acceptor and one serial line, each when the options ask for
// it, all serving the one plant.  Each accepted client, and the line,
// becomes a Connection, kept by the ConnectionManager; the plant is brought up to the present before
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
#include "simulator/modbus/link_fault_gate.h"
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
               FaultBoard* board, PanelFeed* feed);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Opens the transports the options ask for, in this order: Modbus TCP on
  // options.address:port, RTU over TCP on rtuAddress:rtuPort, the serial
  // line; then starts accepting, serving the line and stepping the plant.
  // Returns false with *error set (one line) at the first that fails: an
  // address not numeric or that cannot be bound, a device that cannot be
  // opened or set, no pty to be had.
  bool Listen(std::string* error);
  // "ADDRESS:PORT" with the port actually bound; IPv6 in brackets.  Empty
  // for a transport not served.
  std::string LocalAddress() const;
  std::string RtuLocalAddress() const;
  // The serial line's path: the device, or the pty's slave.  Empty without
  // a line.
  const std::string& LinePath() const { return linePath_; }
  // Closes the listener and every connection and stops the clock, so that
  // io.run() returns.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  bool ListenOne(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port,
                 std::string* error);
  bool OpenLine(std::string* error);
  void Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retry, TransportKind kind);
  Connection::Context ContextOf();
  Transport TransportOf(TransportKind kind) const;
  void CatchUp();
  void TakeFaults();
  void Tick();
  void Publish();
  void AddTrendPoints(const std::vector<SecondSample>& samples);

  const ServerOptions& options_;
  Plant* plant_;
  FaultBoard* board_;
  PanelFeed* feed_;
  bool faultsTaken_ = false;      // the board's state was taken over once
  uint64_t faultGeneration_ = 0;  // of the board's state last taken over
  bool schedulePending_;          // the board may still hold scheduled changes
  LinkFaultGate faultGate_;
  RequestHandler handler_;
  ConnectionManager connections_;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptRetry_;
  boost::asio::ip::tcp::acceptor rtuAcceptor_;
  boost::asio::steady_timer rtuAcceptRetry_;
  std::string linePath_;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer publish_;
  const Clock::time_point poweredOn_;
  ConnectionId nextConnection_ = 1;
  bool stopped_ = false;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_MODBUS_SERVER_H_
