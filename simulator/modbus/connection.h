// One client's TCP connection: its read chain (socket -> MBAP frame reader
// -> request handler -> MBAP answer encoder -> outbox) and its write chain (outbox -> reply delay ->
// socket), its idle timer and its fault counter.  It keeps itself alive
// through the handlers it has pending (shared_from_this) and ends when both
// chains have nothing left to do.  Every member runs on the io thread.
#ifndef SONDEX_SIMULATOR_MODBUS_CONNECTION_H_
#define SONDEX_SIMULATOR_MODBUS_CONNECTION_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio.hpp>

#include "controller_protocol/mbap_framing.h"
#include "simulator/modbus/faults.h"
#include "simulator/exchange/panel_feed.h"
#include "simulator/modbus/request_handler.h"

namespace sim {

class ConnectionManager;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // What every connection shares; all of it outlives every connection.
  struct Context {
    ConnectionManager* manager;
    RequestHandler* handler;
    Faults* faults;
    std::function<void()> catchUp;  // brings the plant to the present
    Clock::duration idleTimeout;
    panel::PanelFeed* feed;  // gets every frame; null: no front panel
  };

  Connection(boost::asio::ip::tcp::socket socket, ConnectionId id, const Context& context);

  // Starts reading and the idle timer.
  void Start();
  // Closes the socket and cancels the timers; the pending handlers then find
  // the connection closed and let it go.  Only the manager calls it.
  void Stop();

  ConnectionId Id() const { return id_; }
  Clock::time_point LastActivity() const { return lastActivity_; }
  // The client as the front panel lists it.
  const panel::ClientSnapshot& Client() const { return client_; }

 private:
  // The read chain is in exactly one of these.
  enum class Reading {
    Waiting,  // a read is pending on the socket
    Paused,   // too many answers wait: resumes as they go out
    Ended,    // a malformed frame, --drop-after or a closed socket: no more requests
  };

  struct Outgoing {
    Clock::time_point due;
    uint8_t unit;
    std::vector<uint8_t> frame;
  };

  void Read();
  void Process();
  // Sends the outbox's first answer once it is due, then the next.
  void Write();
  void WriteFront();
  void ArmIdleTimer();
  bool Open() const { return socket_.is_open(); }
  // Counts the request for Client() and logs it to the feed; an answer is
  // logged once it was sent.
  void Note(const protocol::FramedRequest& request, const ServiceResult& result);
  void Log(panel::FrameDirection direction, int unit, const uint8_t* bytes, size_t size,
           int64_t timeMs);

  boost::asio::ip::tcp::socket socket_;
  const ConnectionId id_;
  const Context context_;
  boost::asio::steady_timer idleTimer_;
  boost::asio::steady_timer delayTimer_;
  protocol::MbapFrameReader reader_;
  std::array<uint8_t, 1024> readBuffer_{};
  std::deque<Outgoing> outbox_;
  Reading reading_ = Reading::Paused;
  bool writeChainRunning_ = false;  // a delay or a write is pending for outbox_.front()
  Clock::time_point lastActivity_ = Clock::now();
  int64_t answered_ = 0;  // for --drop-after
  panel::ClientSnapshot client_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_CONNECTION_H_
