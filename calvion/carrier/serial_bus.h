// One serial line, opened once and shared by the links that use it (a
// client's commands and its telemetry listener): a line has one master, and
// Windows refuses a second open of a COM port.  The links take turns on it,
// one transaction (or one open) at a time.
//
// Thread-safety: every member may be called from any thread.  Port, Reopen
// and the port's use belong to the link that holds the bus (Acquire ..
// Release); Wake and ClosePort may come at any time.
#ifndef SONDEX_CALVION_CARRIER_SERIAL_BUS_H_
#define SONDEX_CALVION_CARRIER_SERIAL_BUS_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "calvion/carrier/carrier.h"
#include "calvion/io/serial_port.h"
#include "controller_protocol/outcome.h"

namespace calvion {

using protocol::Outcome;

class SerialBus {
 public:
  explicit SerialBus(SerialLine line) : line_(std::move(line)) {}
  ~SerialBus();
  SerialBus(const SerialBus&) = delete;
  SerialBus& operator=(const SerialBus&) = delete;

  const SerialLine& Line() const { return line_; }

  // Waits until the bus is free and takes it for who.  False, at once, when
  // cancel is or becomes true (Wake(who) ends the wait).  news->othersSince:
  // another holder had the bus since who last released it;
  // news->answerMayBeLate: a holder was woken after RequestSent and before
  // its Release, since the last Acquire (told to the next holder, whoever it
  // is).  A port that was woken under its last holder is closed here: it
  // fails every call.
  // A holder that asks again while another waits comes after it.
  bool Acquire(const void* who, const std::atomic<bool>& cancel, TurnNews* news);
  void Release(const void* who);
  // How many wait in Acquire now.
  size_t Waiting() const;

  // With the bus held: who's request goes out now; until its Release, an
  // answer is on its way.
  void RequestSent(const void* who);

  // With the bus held: the open port, or nullptr.
  SerialPort* Port() const { return port_; }
  // With the bus held: closes the port and opens it again.  *note as for
  // OpenSerialPort; Refused with its error.
  Outcome Reopen(std::string* note);

  // Closes the port now when nobody else holds the bus, else as soon as
  // the holder releases it.
  void ClosePort(const void* who);

  // Call after setting who's cancel flag: ends who's wait in Acquire, or,
  // when who holds the bus, wakes the port at once (the port is then closed
  // at the next Acquire, so the next user opens it afresh).
  void Wake(const void* who);

 private:
  void CloseLocked();  // with mutex_ held

  const SerialLine line_;
  mutable std::mutex mutex_;
  std::condition_variable free_;
  const void* holder_ = nullptr;
  const void* lastHolder_ = nullptr;
  size_t waiting_ = 0;
  bool woken_ = false;  // the port was woken: close it before anyone uses it
  bool answerDue_ = false;  // the holder's request is out, its turn not over
  bool answerMayBeLate_ = false;  // woken while answerDue_: tell the next holder
  bool closeOnRelease_ = false;
  SerialPort* port_ = nullptr;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_CARRIER_SERIAL_BUS_H_
