/*
 * Keeps one TCP connection to a controller and runs one Modbus request and its answer on it at a
 * time. Read and Write check the count and hand over to Transact, whose reply is Ok, Exception or
 * Failed; a Failed reply comes from Fail, which has closed the socket, while an exception leaves
 * it open. Open uses Read itself to check the identity, and nothing but Open connects, so a caller
 * goes through Ready or Open before its own transactions. The caller serialises these calls;
 * Interrupt alone may come from another thread, and socketMutex_ guards the socket against it.
 */
#include "calvion/modbus_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "calvion/debug_log.h"
#include "calvion/tcp_socket.h"
#include "controller_protocol/mbap_framing.h"
#include "controller_protocol/register_map.h"

namespace calvion {
namespace {

using Kind = protocol::AnswerResult::Kind;

// Two digits a byte with a blank between, so 0x01 0x0A gives "01 0A". text holds the blank, two
// digits and the terminating null.
std::string Hex(const uint8_t* bytes, size_t size) {
  std::string hex;
  hex.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    hex += text;
  }
  return hex;
}

}  // namespace

ModbusLink::ModbusLink(ConnectionTarget target, LinkLog log)
    : target_(std::move(target)), log_(std::move(log)) {}

ModbusLink::~ModbusLink() { Close(); }

// The unit id and the PDU: the MBAP header's other fields say nothing a
// reader of the trace needs.
void ModbusLink::TraceFrame(const char* direction, const uint8_t* pdu, size_t size) const {
  if (!log_.trace) return;
  WriteLogLine(log_.name + " " + direction + " unit " + std::to_string(target_.slaveId) + ": " +
               Hex(pdu, size));
}

Outcome ModbusLink::Open() {
  Close();
  std::string error;
  const int s = ConnectTcp(target_.ip, target_.port, target_.connectTimeoutMs, interrupted_, &error);
  const std::string where = target_.ip + ":" + std::to_string(target_.port);
  if (s == kNoSocket) {
    const std::string why = "connect to " + where + ": " + error;
    if (log_.debug) WriteLogLine(log_.name + " " + why);
    return Outcome::Refused(why);
  }
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = s;
    // An Interrupt that came while connecting found no socket to shut down.
    if (interrupted_) ShutdownSocket(s);
  }
  uint16_t identity[2] = {0, 0};
  const Reply reply = Read(protocol::kRegIdentity, 2, identity);
  if (!reply.Ok()) {
    // Needed for an exception reply, which leaves the connection open; after a failed one the
    // socket is closed already and this does nothing.
    Close();
    return Outcome::Refused("identity of " + where + ": " + reply.what);
  }
  if (identity[0] != protocol::kIdentityCode || identity[1] != protocol::kMapVersion) {
    Close();
    return Outcome::Refused((LogLine() << where << " is no controller of map version "
                                       << protocol::kMapVersion << " (identity 0x" << std::hex
                                       << identity[0] << ", version " << std::dec << identity[1]
                                       << ")")
                                .Text());
  }
  return Outcome::Done();
}

Outcome ModbusLink::Ready() {
  if (IsOpen()) {
    // A connection that is closed or has stray bytes waiting is replaced here, before a command
    // begins. Transact makes the same test but fails instead, because reconnecting between a write
    // and its confirming read would hide that something went wrong.
    const IdleState state = PeekIdle(socket_);
    if (state == IdleState::Quiet) return Outcome::Done();
    if (log_.debug) {
      WriteLogLine(log_.name + (state == IdleState::Closed ? " connection dropped by the peer"
                                                           : " unasked-for bytes waiting")
                   + ": reconnecting");
    }
  }
  return Open();
}

Reply ModbusLink::Fail(const std::string& what, const std::string& why, bool timedOut) {
  Reply reply;
  reply.status = Reply::Status::Failed;
  reply.timedOut = timedOut;
  reply.what = what + ": " + why;
  // Whatever comes after a failed transaction must find no reader.
  Close();
  if (log_.debug) WriteLogLine(log_.name + " " + reply.what);
  return reply;
}

Reply ModbusLink::Transact(const char* what, protocol::Request request,
                           std::vector<uint16_t>* words) {
  // Tested before the socket is used, so an Interrupt that came between two transactions also
  // stops the next one.
  if (interrupted_) return Fail(what, "interrupted", false);
  if (!IsOpen()) return Fail(what, "not connected", false);
  // Anything already waiting was sent before this request: it can be no
  // answer to it, and it would be read as one.
  switch (PeekIdle(socket_)) {
    case IdleState::Quiet: break;
    case IdleState::Unexpected: return Fail(what, "unasked-for bytes waiting before the request", false);
    case IdleState::Closed: return Fail(what, "connection dropped by the peer", false);
  }
  protocol::FramedRequest framed;
  framed.transactionId = nextTransactionId_++;
  framed.unitId = static_cast<uint8_t>(target_.slaveId);
  framed.request = std::move(request);
  const std::vector<uint8_t> frame = protocol::EncodeMbapRequest(framed);
  TraceFrame(">", frame.data() + protocol::kMbapHeaderBytes, frame.size() - protocol::kMbapHeaderBytes);

  // One point in time covers sending and the whole answer. With a time-out of 300 ms, an answer
  // that trickles in byte by byte still ends at 300 ms, not 300 ms after its latest byte.
  const Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(target_.responseTimeoutMs);
  std::string error;
  if (!SendAll(socket_, frame.data(), frame.size(), deadline, interrupted_, &error)) {
    return Fail(what, error, false);
  }
  protocol::MbapAnswerReader reader(framed);
  uint8_t buffer[protocol::kMbapHeaderBytes + protocol::kMaxMbapLength];
  while (reader.Wanted() > 0) {
    const Received received = ReceiveBefore(socket_, buffer, reader.Wanted(), deadline, interrupted_);
    if (received.status != Received::Status::Bytes) {
      // Interrupt shuts the socket down, which the receive would otherwise report as a lost
      // connection, so the flag is looked at before the status.
      if (interrupted_) return Fail(what, "interrupted", false);
      const bool timedOut = received.status == Received::Status::TimedOut;
      const size_t got = reader.Bytes().size();
      return Fail(what,
                  got == 0 ? received.error
                           : received.error + " after " + std::to_string(got) + " bytes of the answer",
                  timedOut);
    }
    reader.Feed(buffer, received.bytes);
  }
  const protocol::AnswerResult& result = reader.Result();
  if (result.kind == Kind::Bad) return Fail(what, result.reason, false);
  TraceFrame("<", reader.Bytes().data() + protocol::kMbapHeaderBytes,
             reader.Bytes().size() - protocol::kMbapHeaderBytes);
  Reply reply;
  // An exception is a complete, well-formed answer, so the stream is still in step and the
  // connection stays open for the next request.
  if (const auto* exception = std::get_if<protocol::ExceptionAnswer>(&result.answer)) {
    reply.status = Reply::Status::Exception;
    reply.exception = exception->code;
    reply.what = std::string(what) + ": exception " + std::to_string(exception->code);
    if (log_.debug) WriteLogLine(log_.name + " " + reply.what);
    return reply;
  }
  reply.status = Reply::Status::Ok;
  const auto* read = std::get_if<protocol::RegistersRead>(&result.answer);
  if (words != nullptr && read != nullptr) *words = read->words;
  return reply;
}

Reply ModbusLink::Read(uint16_t address, int count, uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "read %d registers at %u", count, address);
  // Nothing is sent for such a count, but Fail closes the connection all the same, so the next
  // Ready reconnects.
  if (count < 1 || count > protocol::kMaxReadCount) return Fail(what, "count out of range", false);
  std::vector<uint16_t> answer;
  Reply reply =
      Transact(what, protocol::ReadHoldingRegisters{address, static_cast<uint16_t>(count)}, &answer);
  // words needs room for count registers and is written only on Ok, so otherwise the caller's
  // initial values remain.
  if (reply.Ok()) std::copy(answer.begin(), answer.end(), words);
  return reply;
}

Reply ModbusLink::Write(uint16_t address, int count, const uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "write %d registers at %u", count, address);
  if (count < 1 || count > protocol::kMaxWriteCount) return Fail(what, "count out of range", false);
  return Transact(what, protocol::WriteMultipleRegisters{address, {words, words + count}}, nullptr);
}

void ModbusLink::Close() {
  // Closing and forgetting the socket are one step under the lock. Otherwise Interrupt could shut
  // down a number the system has already given to another connection.
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ == -1) return;
  CloseSocket(socket_);
  socket_ = -1;
}

void ModbusLink::Interrupt() {
  // Set before taking the lock, as Open stores its socket under the same lock and then tests the
  // flag. Whichever comes first, the socket is shut down: either Interrupt finds it stored, or
  // Open finds the flag set.
  interrupted_ = true;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ != -1) ShutdownSocket(socket_);
}

}  // namespace calvion
