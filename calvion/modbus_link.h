// One Modbus TCP connection to the controller over the library's own socket
// (tcp_socket.h) and the shared codec (controller_protocol/mbap_framing.h):
// opening it, one transaction at a time, and the rules that keep any byte
// but the answer to the request just sent from ever being taken for it.
//
// Not thread-safe: one thread at a time calls Open, Ready, Read, Write and
// Close (the owner serialises them).  Interrupt alone may come from any
// other thread, at any time.
//
// A transaction ends within the response time-out R of its request being
// sent, however the answer's bytes trickle in.  Before each request the link
// looks for bytes nobody asked for: the transaction fails when it finds any.
// An answer is taken only when it passes every check of
// protocol::MbapAnswerReader.  After a transaction that timed out, found
// waiting bytes or brought anything but a proper answer the connection is
// closed, so that whatever arrives late lands in a socket nobody reads; the
// next call's Ready opens a fresh one.  An exception answer is a proper
// answer and leaves the connection as it is.
#ifndef SONDEX_CALVION_MODBUS_LINK_H_
#define SONDEX_CALVION_MODBUS_LINK_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "calvion/connection_target.h"
#include "controller_protocol/modbus_pdu.h"

namespace calvion {

struct LinkLog {
  bool debug = false;  // one line per failed transaction
  bool trace = false;  // also every frame sent and received, in hex
  std::string name;    // who owns the link, for the log ("client 3", "listener 3")
};

// The link's result shape: one transaction's outcome, as the controller
// layer (modbus_controller.h) reads it.
struct Reply {
  enum class Status { Ok, Exception, Failed };
  Status status = Status::Failed;
  uint8_t exception = 0;  // the Modbus exception code, for Status::Exception
  bool timedOut = false;  // Failed because no whole answer came in time
  std::string what;       // why it was not Ok, for the debug log

  bool Ok() const { return status == Status::Ok; }
};

class ModbusLink {
 public:
  ModbusLink(ConnectionTarget target, LinkLog log);
  ~ModbusLink();
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Connects within the connect time-out, then reads the identity registers
  // within the response time-out; Done only when they name this register map.
  // An open connection is closed first.
  Outcome Open();

  // Makes the link fit for a call's first transaction: opens it when it is
  // closed, and reopens it, once, when the peer dropped it or unasked-for
  // bytes wait in it.
  Outcome Ready();

  // Function 3: count registers from address into words (untouched unless
  // Ok).
  Reply Read(uint16_t address, int count, uint16_t* words);
  // Function 16: count registers from words to address.
  Reply Write(uint16_t address, int count, const uint16_t* words);

  void Close();
  bool IsOpen() const { return socket_ != -1; }

  // From any thread: wakes a transaction or connect in progress, which then
  // fails, and fails every later one.  The link is useless afterwards.
  void Interrupt();

 private:
  // One request and its answer, with every rule above.  *words gets a
  // read's registers.
  Reply Transact(const char* what, protocol::Request request, std::vector<uint16_t>* words);
  // The failed reply for what, closing the connection.
  Reply Fail(const std::string& what, const std::string& why, bool timedOut);
  void TraceFrame(const char* direction, const uint8_t* pdu, size_t size) const;

  const ConnectionTarget target_;
  const LinkLog log_;
  uint16_t nextTransactionId_ = 1;
  std::atomic<bool> interrupted_{false};
  // Guards the socket number against Interrupt: the socket is never closed
  // while Interrupt may shut it down, nor shut down after it was closed.
  std::mutex socketMutex_;
  int socket_ = -1;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_MODBUS_LINK_H_
