// What carries a link's frames: a TCP stream (tcp_carrier.cc) or a serial
// line (serial_carrier.cc).  ModbusLink keeps the rules of a transaction
// (modbus_link.h); a carrier only moves bytes, opens and closes, says what
// waits before a request and how long bytes take on its wire.
//
// Thread-safety: the link's owner calls every member from one thread at a
// time, within a turn (TakeTurn .. EndTurn) but for Kind, Where, WireTime,
// TakeTurn, EndTurn and Close, which may come outside one.  Interrupt alone
// may come from any other thread, at any time.
#ifndef SONDEX_CALVION_CARRIER_CARRIER_H_
#define SONDEX_CALVION_CARRIER_CARRIER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "calvion/address/connection_target.h"
#include "calvion/io/deadline.h"

namespace calvion {

enum class CarrierKind {
  Stream,  // a connection of the link's own: closing it silences whatever comes late
  Line,    // a serial line: nothing to close; a late byte is waited out
};

// What was found on the carrier before a request.
struct Settled {
  enum class Status {
    Quiet,     // nothing waits: the request may go
    Waiting,   // bytes nobody asked for (a line: read and thrown away)
    Closed,    // the peer closed the connection, or the line hung up
    TimedOut,  // a line that did not fall quiet before the deadline
    Failed,    // error says why (among it: interrupted)
  };
  Status status = Status::Failed;
  size_t discarded = 0;  // a line: the bytes thrown away
  std::string error;
};

// What a link learns as it takes its turn on a shared carrier.
struct TurnNews {
  // Another link used the carrier since this one's last turn.
  bool othersSince = false;
  // A transaction was cut short since (Interrupt while its request was out):
  // its answer may still be on its way, and may pause inside, so a pause of
  // the line's silent interval does not say it is over.
  bool answerMayBeLate = false;
};

class Carrier {
 public:
  virtual ~Carrier() = default;

  virtual CarrierKind Kind() const = 0;
  // For log lines: "127.0.0.1:1502", "/dev/pts/3".
  virtual std::string Where() const = 0;
  // The time bytes take on the wire: 0 for a stream.
  virtual std::chrono::microseconds WireTime(size_t bytes) const = 0;

  // Waits for the carrier to be this link's alone (a line the client and its
  // listener share; a stream is never shared).  False, at once, once *cancel
  // is true or Interrupt was called.  *news: what happened on the carrier
  // since this link's last turn.
  virtual bool TakeTurn(const std::atomic<bool>& cancel, TurnNews* news) = 0;
  virtual void EndTurn() = 0;

  // Connects or opens the port, within timeoutMs for a connect; an open
  // carrier is closed first.  *note gets a line worth logging ("" for
  // none): a pseudo-terminal's missing parity.  Refused reasons: "connect
  // to 127.0.0.1:1502: connection refused", "open /dev/ttyUSB0: ...".
  virtual Outcome Open(int32_t timeoutMs, const std::atomic<bool>& cancel, std::string* note) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;

  // Before a request.  A stream looks without waiting; a line reads and
  // throws away what comes until it was quiet for its silent interval (or
  // for quietFor, when longer), or deadline.
  virtual Settled Settle(std::chrono::microseconds quietFor, Deadline deadline,
                         const std::atomic<bool>& cancel) = 0;
  // As SendAll and ReceiveBefore of io/tcp_socket.h / io/serial_port.h.
  virtual bool Send(const uint8_t* data, size_t size, Deadline deadline,
                    const std::atomic<bool>& cancel, std::string* error) = 0;
  virtual Received Receive(uint8_t* data, size_t size, Deadline deadline,
                           const std::atomic<bool>& cancel) = 0;

  // From any thread: wakes this link's wait at once, whether on the
  // carrier or for its turn; the carrier is useless to this link afterwards.
  virtual void Interrupt() = 0;
};

class SerialBus;

// A TCP connection to host:port, opened by Open.
std::unique_ptr<Carrier> NewTcpCarrier(const std::string& host, int32_t port);

// A turn on the shared serial line bus (serial_bus.h).
std::unique_ptr<Carrier> NewSerialCarrier(std::shared_ptr<SerialBus> bus);

// The one place that picks a carrier for a transport: the carriers of one
// client's links (its commands and its listener).  Over TCP each link gets
// a connection of its own; on a serial line (one master per bus, and
// Windows refuses a second open of a COM port) every link gets turns on the
// one port, a SerialBus the source makes once and shares; the port is opened
// by a link's Open.
//
// Thread-safety: NewCarrier may be called from any thread.
class CarrierSource {
 public:
  explicit CarrierSource(Transport transport);

  std::unique_ptr<Carrier> NewCarrier() const;

 private:
  const Transport transport_;
  const std::shared_ptr<SerialBus> bus_;  // RtuSerial only
};

}  // namespace calvion

#endif  // SONDEX_CALVION_CARRIER_CARRIER_H_
