// One client's connection, or one serial line: its read chain (carrier ->
// the transport's frame reader -> request handler -> the framing's answer
// encoder -> outbox) and its write chain (outbox -> reply delay -> carrier),
// its idle timer and its fault counter.  An RTU transport also keeps a
// line's timing: its frames end by silence alone (LineFrameAssembler, each
// read stamped with the time it completed), and an answer starts no sooner
// than SilentInterval + the turnaround after its request's last byte
// arrived.  On a pty and over TCP it is paced at the baud rate: byte k of
// it (counting from 1) is written once k characters would have crossed the
// line, WireTime(k) after the answer started; on a serial device (a UART
// paces it) it goes to the driver in one write.  Answers on one line keep a
// silent interval between them.  With an echo every byte read goes back
// first, paced the same way, and the answer keeps its silence and
// turnaround after the echo's end.  It keeps itself alive through the handlers it has pending
// (shared_from_this) and ends when both chains have nothing left to do.
// Every member runs on the io thread.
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

#include "controller_protocol/framing.h"
#include "simulator/modbus/carrier.h"
#include "simulator/modbus/line_frame_assembler.h"
#include "simulator/modbus/link_fault_gate.h"
#include "simulator/exchange/panel_feed.h"
#include "simulator/modbus/request_handler.h"
#include "simulator/modbus/transport.h"

namespace sim {

class ConnectionManager;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // What every connection shares; all of it outlives every connection.
  struct Context {
    ConnectionManager* manager;
    RequestHandler* handler;
    LinkFaultGate* faultGate;
    std::function<void()> catchUp;  // brings the plant to the present
    Clock::duration idleTimeout;
    PanelFeed* feed;  // gets every frame; null: no front panel
  };

  // peer names the client (its address, or the line's device) in the
  // traffic log and the panel.  A serial line's connection (transport.kind
  // Serial) has no idle timer and is never evicted.
  Connection(std::unique_ptr<Carrier> carrier, std::string peer, ConnectionId id, const Context& context,
             const Transport& transport);

  // Starts reading and the idle timer.
  void Start();
  // Closes the socket and cancels the timers; the pending handlers then find
  // the connection closed and let it go.  Only the manager calls it.
  void Stop();

  ConnectionId Id() const { return id_; }
  Clock::time_point LastActivity() const { return lastActivity_; }
  // A serial line: the manager never evicts it for a new client.
  bool Pinned() const { return transport_.kind == TransportKind::RtuSerial; }
  // The client as the front panel lists it.
  const ClientSnapshot& Client() const { return client_; }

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
    std::vector<uint8_t> frame;  // as it goes on the wire, line faults applied
    bool echo = false;           // RTU: bytes heard, going back (no answer)
    size_t sent = 0;             // RTU: bytes written so far
    Clock::time_point start{};   // RTU: when its first character started on the line
  };

  void Read();
  void ArmQuietTimer();
  // Takes every frame the reader has as of now and queues the answers.
  void Process(Clock::time_point now);
  // Sends the outbox's first answer once it is due, then the next.
  void Write();
  void WriteFront();
  // RTU on a pty or TCP: writes the bytes of the first answer whose time
  // has come, then waits for the next one's.
  void WritePaced();
  // RTU on a serial device: the whole answer in one write once it starts.
  void WriteWhole();
  // Writes bytes, then runs next; a failed write ends the connection, one
  // closed meanwhile runs nothing.
  void WriteThen(boost::asio::const_buffer bytes, std::function<void(Connection&)> next);
  // RTU: the first answer is all on the line (its end: start + its wire
  // time).
  void OnTheLine();
  void Sent();
  const std::vector<uint8_t>& LastFrame() const { return line_ ? line_->LastFrame() : reader_->LastFrame(); }
  const std::string& DropReason() const { return line_ ? line_->DropReason() : reader_->DropReason(); }
  void ArmIdleTimer();
  bool Open() const { return carrier_->IsOpen(); }
  // Counts the request for Client() and logs it to the feed; an answer is
  // logged once it was sent.
  void Note(const protocol::FramedRequest& request, const ServiceResult& result);
  void Log(FrameDirection direction, int unit, const uint8_t* bytes, size_t size,
           int64_t timeMs, const std::string& reason = "");

  std::unique_ptr<Carrier> carrier_;
  const ConnectionId id_;
  const Context context_;
  const Transport transport_;
  boost::asio::steady_timer idleTimer_;
  boost::asio::steady_timer delayTimer_;
  boost::asio::steady_timer quietTimer_;  // RTU: the silence after the last byte read
  std::unique_ptr<protocol::RequestFrameReader> reader_;  // Modbus TCP
  std::unique_ptr<LineFrameAssembler> line_;              // RTU
  bool readPending_ = false;
  Clock::time_point lineEnd_{};  // RTU: when the last thing written ends on the line
  bool lastWasEcho_ = false;     // RTU: and it was an echo, so a request's end
  std::array<uint8_t, 1024> readBuffer_{};
  std::deque<Outgoing> outbox_;
  Reading reading_ = Reading::Paused;
  bool writeChainRunning_ = false;  // a delay or a write is pending for outbox_.front()
  Clock::time_point lastActivity_ = Clock::now();
  int64_t answered_ = 0;  // for --drop-after
  ClientSnapshot client_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_CONNECTION_H_
