// One Modbus link to the controller: a framing (MBAP for Modbus TCP, RTU for
// the other two transports, controller_protocol/framing.h) over a carrier (a
// TCP connection or a serial line, carrier.h), and the rules that keep any
// byte but the answer to the request just sent from ever being taken for it.
//
// Not thread-safe: one thread at a time calls Open, Ready, Read, Write and
// Close (the owner serialises them).  Interrupt alone may come from any
// other thread, at any time.  On a serial line two links (a client's
// commands and its listener) share one port through a SerialBus and take
// turns on it, one transaction at a time.
//
// The rules, the same for every transport but where said:
// - An answer is taken only through the framing's AnswerFrameReader, which
//   checks it as its bytes come; no byte beyond the frame is read.
// - One deadline per transaction: R (the response time-out) from the
//   request sent; on a serial line R plus the request's own time on the wire.
// - The tuning's request gap (LinkTuning): on a line every quiet wait lasts
//   at least gap + the silent interval; on a connection each request waits
//   until gap passed since the previous transaction ended or the connection
//   opened.
// - Before each request the link looks for bytes nobody asked for.  On a
//   connection it looks without waiting; on a line it waits until the line
//   was quiet for its silent interval, throwing away what came, which also
//   keeps that gap between an answer and the next request.  After a
//   transaction on a line timed out, the answer may still come: the next
//   request then waits until the line was quiet for R.  A quiet wait ends
//   within R past its gap; a line that did not fall quiet by then fails the
//   call.
//   Such bytes fail the transaction, but in the first transaction of a call
//   (Ready, Open), where a connection is reopened once and a line's bytes
//   are logged and let be.
// - On a connection, a transaction that timed out, found waiting bytes or
//   brought anything but a proper answer closes it, so that whatever
//   arrives late lands where nobody reads; the next call's Ready opens a
//   fresh one.  A line has nothing to close: the next request's quiet wait
//   throws the late bytes away.  A line that hung up or that the system
//   fails is closed, and Ready opens it again.  An exception answer is a proper answer and leaves the
//   link as it is.
#ifndef SONDEX_CALVION_LINK_MODBUS_LINK_H_
#define SONDEX_CALVION_LINK_MODBUS_LINK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calvion/carrier/carrier.h"
#include "calvion/log/debug_log.h"
#include "calvion/address/connection_target.h"
#include "controller_protocol/framing.h"
#include "controller_protocol/modbus_pdu.h"

namespace calvion {

// How the operator tuned the link for a slow line (api/library_settings.h
// reads it from the environment); the default changes nothing.
struct LinkTuning {
  // Before every request: on a line, quiet for this plus the silent
  // interval; on a connection, a pause of this since the previous
  // transaction ended or the connection opened.
  std::chrono::milliseconds requestGap{0};
  // How often Read sends its request again within the call after a time-out
  // or a bad answer.
  int readRetries = 0;
};

// The link's result shape: one transaction's outcome, as the controller
// layer (modbus_controller.h) reads it.
struct Reply {
  enum class Status { Ok, Exception, Failed };
  Status status = Status::Failed;
  uint8_t exception = 0;  // the Modbus exception code, for Status::Exception
  bool timedOut = false;  // Failed because no whole answer came in time
  bool garbled = false;   // Failed because what came was no proper answer to it
  std::string what;       // why it was not Ok, for the debug log

  bool Ok() const { return status == Status::Ok; }
};

class ModbusLink {
 public:
  // Frames as target's transport does (protocol::FramingOf) over carrier
  // (CarrierSource), tuned as tuning says.  log, named after the link's
  // owner ("link", "listener"), gets one line per failed transaction, and
  // when Tracing every frame sent and received, in hex.
  ModbusLink(ConnectionTarget target, std::unique_ptr<Carrier> carrier, DebugLog log,
             LinkTuning tuning = LinkTuning());
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Connects (or opens the line) within the connect time-out, then reads the
  // identity registers; Done only when they name this register map.  An
  // open connection or line is closed first.
  Outcome Open();

  // Makes the link fit for a call's first transaction: opens it when it is
  // closed; reopens it, once, when the peer dropped the connection, the line
  // hung up, or (on a connection) unasked-for bytes wait in it.
  Outcome Ready();

  // Function 3: count registers from address into words (untouched unless
  // Ok).  A time-out or a bad answer sends the request again, up to the
  // tuning's readRetries times, each after Ready (which waits out a late
  // answer on a line and reconnects a connection the failure closed); each
  // failure that is retried is logged with "; retry i of n".  An exception
  // answer is an answer and is not retried.
  Reply Read(uint16_t address, int count, uint16_t* words);
  // Function 16: count registers from words to address; sent once, whatever
  // becomes of it.
  Reply Write(uint16_t address, int count, const uint16_t* words);

  // Closes the connection, or the line shared with the other link.
  void Close();

  // From any thread: wakes a transaction, connect or wait for the line in
  // progress, which then fails, and fails every later one.  The link is
  // useless afterwards.
  void Interrupt();

 private:
  class Turn;
  Outcome OpenInTurn();
  // One request and its answer, with every rule above, the turn held.
  // *words gets a read's registers.
  Reply Exchange(const std::string& what, protocol::Request request, std::vector<uint16_t>* words);
  Reply Transact(const std::string& what, protocol::Request request, std::vector<uint16_t>* words);
  // The failed reply for what.  A connection is closed; so is a line that
  // was lost (hung up, or failed by the system), for Ready to reopen.
  Reply Fail(const std::string& what, const std::string& why, bool timedOut, bool lost = false,
             bool garbled = false);
  // Whether Read sends the request of reply again, retries left.
  bool Retriable(const Reply& reply) const;
  // Over a connection, waits until the tuning's gap passed since lastEnd_;
  // false when interrupted meanwhile.
  bool PauseBeforeRequest();
  void TraceFrame(const char* direction, const std::vector<uint8_t>& frame) const;
  void Log(const std::string& line) const;
  // Settle with the gap the rules ask for now.
  Settled Settle();

  const ConnectionTarget target_;
  const protocol::Framing& framing_;
  const std::unique_ptr<Carrier> carrier_;
  const DebugLog log_;
  const LinkTuning tuning_;
  uint16_t nextTransactionId_ = 1;
  // When the last transaction ended or the connection opened: a
  // connection's request gap counts from here.
  std::chrono::steady_clock::time_point lastEnd_{};
  // Read's "; retry i of n" for the failure line of a transaction it will
  // send again; "" otherwise.
  std::string retryNote_;
  std::atomic<bool> interrupted_{false};
  // A line's bytes found before the next request are thrown away, not a
  // failure: the request opens a call, or an answer cut short may come.
  bool discardWaiting_ = false;
  // A line Ready found quiet in this link's turn: the call's first request
  // needs no second wait, unless the other link had the line meanwhile.
  bool settled_ = false;
  // A transaction on a line timed out: its answer may still be on its way.
  bool answerMayBeLate_ = false;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_LINK_MODBUS_LINK_H_
