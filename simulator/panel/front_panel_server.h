// The front panel's HTTP server: Boost.Beast on a Boost.Asio io_context and
// a thread of its own, so that the Modbus server's thread never waits on a
// browser.  It reads the plant only through the PanelFeed and changes
// faults only through the FaultBoard.
#ifndef SONDEX_SIMULATOR_PANEL_FRONT_PANEL_SERVER_H_
#define SONDEX_SIMULATOR_PANEL_FRONT_PANEL_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/panel_feed.h"

namespace panel {

class FrontPanelServer {
 public:
  FrontPanelServer();
  // Stops the server if it still runs.
  ~FrontPanelServer();
  FrontPanelServer(const FrontPanelServer&) = delete;
  FrontPanelServer& operator=(const FrontPanelServer&) = delete;

  // Binds address:port (a numeric IPv4 or IPv6 address, without brackets;
  // port 0 picks a free port), then serves on a thread of its own until
  // Stop.  feed and faults outlive the server; servedUnits are the plant's
  // unit ids in served order.  Returns false with *error set (one line) when
  // the address is not numeric or cannot be bound; call it once.
  // lineFaults: controller-sim serves an RTU transport, so the line faults
  // (the table's rtuOnly rows) are shown and switched (PanelHandler).
  bool Start(const std::string& address, int port, sim::PanelFeed* feed, sim::FaultBoard* faults,
             std::vector<int> servedUnits, std::string* error, bool lineFaults = false);
  // "http://ADDRESS:PORT/" with the port actually bound; IPv6 in brackets.
  // Empty before a successful Start.
  std::string Url() const;
  // Closes the listener and every connection and joins the thread.  Any
  // thread but the server's own; harmless when not started or stopped.
  void Stop();

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_FRONT_PANEL_SERVER_H_
