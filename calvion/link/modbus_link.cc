/*
 * Runs Modbus register reads and writes against one controller over a carrier that may be shared,
 * either a serial line or a stream connection. An operation first takes the carrier's turn; a
 * request then goes out only after leftover bytes have been dealt with, and its answer is read
 * against a single deadline. Ready() is the call that reopens a closed carrier, so it belongs
 * before the first transaction of a call. The flags settled_, discardWaiting_ and answerMayBeLate_
 * carry what is known about stray bytes from one step to the next. Failures inside a transaction
 * go through Fail(), which decides whether the carrier stays open.
 */
#include "calvion/link/modbus_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "controller_protocol/mbap_framing.h"
#include "controller_protocol/register_map.h"

namespace calvion {
namespace {

using Kind = protocol::AnswerResult::Kind;
using Clock = std::chrono::steady_clock;

// Bytes 01 0A FF give "01 0A FF": two digits each, with a space before all but the first. The
// 4-byte text holds space, digits and terminator.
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

// The carrier held for one operation of the link.
class ModbusLink::Turn {
 public:
  // Blocks until the carrier grants the turn or interrupted_ ends the wait, so callers must check
  // Taken(). If others used the carrier meanwhile, an earlier Settle() proves nothing about its
  // present state. Turns are not nested here: code already holding one calls OpenInTurn() or
  // Exchange(), not Open() or Transact().
  explicit Turn(ModbusLink& link) : link_(link) {
    TurnNews news;
    taken_ = link_.carrier_->TakeTurn(link_.interrupted_, &news);
    if (news.othersSince) link_.settled_ = false;
    // Waited out as after a time-out of this link's own: the answer of a
    // request cut short, read as the answer to the next, would be a lie.
    if (news.answerMayBeLate) {
      link_.settled_ = false;
      link_.answerMayBeLate_ = true;
      link_.discardWaiting_ = true;
    }
  }
  // A turn that was never granted must not be ended, as it may belong to another holder.
  ~Turn() {
    if (taken_) link_.carrier_->EndTurn();
  }
  bool Taken() const { return taken_; }

 private:
  ModbusLink& link_;
  bool taken_ = false;
};

// framing_ is built from target_, not from the moved-from parameter, so target_ has to be declared
// before framing_ in the class.
ModbusLink::ModbusLink(ConnectionTarget target, std::unique_ptr<Carrier> carrier, DebugLog log,
                       LinkTuning tuning)
    : target_(std::move(target)),
      framing_(protocol::FramingOf(target_.transport.kind)),
      carrier_(std::move(carrier)),
      log_(std::move(log)),
      tuning_(tuning) {}

void ModbusLink::Log(const std::string& line) const { log_.Write(line); }

// The unit id and the PDU: the framing's other fields (MBAP's transaction
// id and length, RTU's CRC) say nothing a reader of the trace needs.
void ModbusLink::TraceFrame(const char* direction, const std::vector<uint8_t>& frame) const {
  if (!log_.Tracing()) return;
  const size_t around = framing_.headerBytes + framing_.trailerBytes;
  // Clamped at zero because the subtraction is unsigned. With 1 header and 2 trailer bytes, a
  // frame of 8 bytes shows 5.
  const size_t size = frame.size() > around ? frame.size() - around : 0;
  log_.Write(std::string(direction) + " unit " + std::to_string(target_.slaveId) + ": " +
             Hex(frame.data() + framing_.headerBytes, size));
}

// Asks the carrier for a stretch of silence and reports what it found. With a response timeout of
// 1000 ms and a late answer possible, it wants 1000 ms of quiet and gives up after 2000 ms; with
// no late answer and no gap, it wants 0 ms and gives up after 1000 ms.
Settled ModbusLink::Settle() {
  std::chrono::microseconds quietFor =
      answerMayBeLate_ ? std::chrono::milliseconds(target_.responseTimeoutMs)
                       : std::chrono::microseconds::zero();
  // The operator's gap comes on top of the line's own, never instead of it.
  if (tuning_.requestGap.count() > 0 && carrier_->Kind() == CarrierKind::Line) {
    // The longer wait wins, they are not added: a late answer's 1000 ms already covers a gap of 50
    // ms plus the silent interval.
    quietFor = std::max<std::chrono::microseconds>(
        quietFor, tuning_.requestGap + SilentInterval(target_.transport.serial));
  }
  const Settled settled =
      carrier_->Settle(quietFor,
                       Clock::now() + quietFor + std::chrono::milliseconds(target_.responseTimeoutMs),
                       interrupted_);
  // Only a completed wait clears the flag. After a time-out, a closed carrier or a failure, the
  // late answer may still come, so the next Settle() waits the full time again.
  if (settled.status == Settled::Status::Quiet || settled.status == Settled::Status::Waiting) {
    answerMayBeLate_ = false;
  }
  return settled;
}

Outcome ModbusLink::Open() {
  Turn turn(*this);
  if (!turn.Taken()) return Outcome::Refused("interrupted");
  return OpenInTurn();
}

// Needs the turn to be held already. Opening counts as done only once the identity registers have
// been read and match; otherwise the carrier is closed again, so that the next Ready() starts from
// a fresh open.
Outcome ModbusLink::OpenInTurn() {
  settled_ = false;
  std::string note;
  const Outcome opened = carrier_->Open(target_.connectTimeoutMs, interrupted_, &note);
  if (!opened.ok) {
    Log(opened.reason);
    return opened;
  }
  if (!note.empty()) Log(note);
  // The first request's gap counts from the moment of connecting.
  lastEnd_ = Clock::now();
  discardWaiting_ = true;  // what waited on a line before it was opened is nobody's answer
  const std::string where = carrier_->Where();
  std::vector<uint16_t> identity;
  const Reply reply = Exchange("read 2 registers at " + std::to_string(protocol::kRegIdentity),
                               protocol::ReadHoldingRegisters{protocol::kRegIdentity, 2}, &identity);
  // An exception reply does not pass through Fail(), so the carrier is closed explicitly here.
  if (!reply.Ok()) {
    carrier_->Close();
    return Outcome::Refused("identity of " + where + ": " + reply.what);
  }
  if (identity[0] != protocol::kIdentityCode || identity[1] != protocol::kMapVersion) {
    carrier_->Close();
    return Outcome::Refused((LogLine() << where << " is no controller of map version "
                                       << protocol::kMapVersion << " (identity 0x" << std::hex
                                       << identity[0] << ", version " << std::dec << identity[1]
                                       << ")")
                                .Text());
  }
  return Outcome::Done();
}

// Brings the carrier to a state in which a request may be sent, reopening it where that helps. A
// stream with stray bytes is replaced, while a line just drops them, since reopening would not
// silence the other end.
Outcome ModbusLink::Ready() {
  Turn turn(*this);
  if (!turn.Taken()) return Outcome::Refused("interrupted");
  if (!carrier_->IsOpen()) return OpenInTurn();
  const bool line = carrier_->Kind() == CarrierKind::Line;
  const Settled settled = Settle();
  switch (settled.status) {
    case Settled::Status::Quiet:
      break;
    case Settled::Status::Waiting:
      if (!line) {
        Log("unasked-for bytes waiting: reconnecting");
        return OpenInTurn();
      }
      Log(std::to_string(settled.discarded) + " unasked-for bytes discarded before the call");
      break;
    case Settled::Status::Closed:
      Log(line ? settled.error + ": reopening" : "connection dropped by the peer: reconnecting");
      return OpenInTurn();
    case Settled::Status::Failed:
      // An interrupted wait can also end up here, and must not lead to a reopen.
      if (interrupted_) return Outcome::Refused("interrupted");
      // A line the system fails (Windows: an adapter unplugged) is reopened.
      Log(settled.error + ": reopening");
      return OpenInTurn();
    // The line never fell quiet in time. It stays open, and answerMayBeLate_ keeps its value for
    // the next attempt.
    case Settled::Status::TimedOut:
      Log(settled.error);
      return Outcome::Refused(settled.error);
  }
  // Lets the next Exchange() drop bytes that turn up on a line between this call and the request.
  discardWaiting_ = true;
  // A line has served its quiet wait and need not repeat it. A stream is checked again right
  // before sending, because the peer may drop it in between.
  settled_ = line;
  return Outcome::Done();
}

// The common exit for failed transactions. A stream is closed on every failure, a line only when
// lost is set; a line that merely timed out or garbled an answer stays open for a retry.
Reply ModbusLink::Fail(const std::string& what, const std::string& why, bool timedOut, bool lost,
                       bool garbled) {
  Reply reply;
  reply.status = Reply::Status::Failed;
  reply.timedOut = timedOut;
  reply.garbled = garbled;
  reply.what = what + ": " + why;
  if (timedOut) answerMayBeLate_ = true;
  // Whatever comes after a failed transaction must find no reader: on a
  // connection, none at all; on a line, the next request's quiet wait.
  if (carrier_->Kind() == CarrierKind::Stream || lost) carrier_->Close();
  Log(reply.what + (Retriable(reply) ? retryNote_ : std::string()));
  return reply;
}

// Only a missing or unreadable answer is worth repeating. An exception is a valid answer from the
// controller, and an interrupt ends the attempts.
bool ModbusLink::Retriable(const Reply& reply) const {
  return reply.status == Reply::Status::Failed && (reply.timedOut || reply.garbled) && !interrupted_;
}

// Keeps the gap between requests on a stream; on a line Settle() has already included it. If 25 ms
// remain, it sleeps about 10, 10 and 5 ms. Returns false only when interrupted.
bool ModbusLink::PauseBeforeRequest() {
  if (tuning_.requestGap.count() == 0 || carrier_->Kind() == CarrierKind::Line) return true;
  const Clock::time_point until = lastEnd_ + tuning_.requestGap;
  // Short steps: an Interrupt ends the pause within one.
  constexpr std::chrono::milliseconds kStep(10);
  while (!interrupted_) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStep));
  }
  return false;
}

Reply ModbusLink::Transact(const std::string& what, protocol::Request request,
                           std::vector<uint16_t>* words) {
  Turn turn(*this);
  if (!turn.Taken()) return Fail(what, "interrupted", false);
  return Exchange(what, std::move(request), words);
}

// One request and its answer, with the turn held by the caller. Transact() takes the turn for it,
// and OpenInTurn() calls it directly for the identity read.
Reply ModbusLink::Exchange(const std::string& what, protocol::Request request,
                           std::vector<uint16_t>* words) {
  if (interrupted_) return Fail(what, "interrupted", false);
  if (!carrier_->IsOpen()) return Fail(what, "not connected", false);
  const bool line = carrier_->Kind() == CarrierKind::Line;
  const std::chrono::milliseconds r(target_.responseTimeoutMs);
  // Anything already waiting was sent before this request: it can be no
  // answer to it, and it would be read as one.
  if (!settled_) {
    const Settled settled = Settle();
    switch (settled.status) {
      case Settled::Status::Quiet:
        break;
      case Settled::Status::Waiting:
        // Dropping is allowed only for the first request after Ready() or an open. Bytes before a
        // later request mean the exchange is out of step, so that request fails.
        if (line && discardWaiting_) {
          Log(std::to_string(settled.discarded) + " unasked-for bytes discarded before the request");
          break;
        }
        return Fail(what, "unasked-for bytes waiting before the request", false);
      case Settled::Status::Closed:
        return Fail(what, line ? settled.error : "connection dropped by the peer", false, true);
      case Settled::Status::TimedOut:
        return Fail(what, settled.error, true);
      case Settled::Status::Failed:
        // Checked first so that an interrupt does not count as a lost line and close it.
        if (interrupted_) return Fail(what, "interrupted", false);
        return Fail(what, settled.error, false, true);
    }
  }
  // Both flags are good for one request: its own traffic ends the silence they vouch for.
  settled_ = false;
  discardWaiting_ = false;
  if (!PauseBeforeRequest()) return Fail(what, "interrupted", false);
  // However it ends, the next request's gap counts from then.
  struct Ended {
    Clock::time_point& at;
    ~Ended() { at = Clock::now(); }
  } ended{lastEnd_};

  protocol::FramedRequest framed;
  framed.transactionId = nextTransactionId_++;
  framed.unitId = static_cast<uint8_t>(target_.slaveId);
  framed.request = std::move(request);
  const std::vector<uint8_t> frame = framing_.encodeRequest(framed);
  TraceFrame(">", frame);

  // The request's own time on a line counts in: R starts once it is out.
  const Clock::time_point deadline = Clock::now() + carrier_->WireTime(frame.size()) + r;
  std::string error;
  if (!carrier_->Send(frame.data(), frame.size(), deadline, interrupted_, &error)) {
    // An interrupted send leaves a line open; any other send failure closes it.
    return Fail(what, error, false, !interrupted_);
  }
  const std::unique_ptr<protocol::AnswerFrameReader> reader = framing_.newAnswerReader(framed);
  uint8_t buffer[protocol::kMbapHeaderBytes + protocol::kMaxMbapLength];
  // Wanted() is asked anew after each Feed(), since the bytes so far can settle how long the
  // answer is. Never asking for more than that leaves anything behind the answer unread, for the
  // next Settle() to find.
  while (reader->Wanted() > 0) {
    const Received received = carrier_->Receive(
        buffer, std::min(reader->Wanted(), sizeof buffer), deadline, interrupted_);
    if (received.status != Received::Status::Bytes) {
      if (interrupted_) return Fail(what, "interrupted", false);
      const bool timedOut = received.status == Received::Status::TimedOut;
      const size_t got = reader->Bytes().size();
      // A time-out keeps a line open, to be waited out later; any other receive failure counts as
      // lost. With 3 bytes received, the reason ends in "after 3 bytes of the answer".
      return Fail(what,
                  got == 0 ? received.error
                           : received.error + " after " + std::to_string(got) + " bytes of the answer",
                  timedOut, !timedOut);
    }
    reader->Feed(buffer, received.bytes);
  }
  const protocol::AnswerResult& result = reader->Result();
  // Garbled rather than lost: a line stays open and Read() may try again.
  if (result.kind == Kind::Bad) return Fail(what, result.reason, false, false, true);
  TraceFrame("<", reader->Bytes());
  Reply reply;
  if (const auto* exception = std::get_if<protocol::ExceptionAnswer>(&result.answer)) {
    reply.status = Reply::Status::Exception;
    reply.exception = exception->code;
    reply.what = what + ": exception " + std::to_string(exception->code);
    Log(reply.what);
    return reply;
  }
  reply.status = Reply::Status::Ok;
  const auto* read = std::get_if<protocol::RegistersRead>(&result.answer);
  // Writes pass no words, and their answer holds no registers to copy.
  if (words != nullptr && read != nullptr) *words = read->words;
  return reply;
}

// Makes up to readRetries + 1 attempts; with 2 retries, three. The caller's words need room for
// count registers and are filled only on success, so a failed read leaves them as they were.
Reply ModbusLink::Read(uint16_t address, int count, uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "read %d registers at %u", count, address);
  if (count < 1 || count > protocol::kMaxReadCount) return Fail(what, "count out of range", false);
  std::vector<uint16_t> answer;
  const int retries = tuning_.readRetries;
  Reply reply;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // As a call's first transaction: a line waits out the late answer, a
      // connection the failure closed is opened again.
      const Outcome ready = Ready();
      if (!ready.ok) return Fail(what, ready.reason, false);
    }
    // Set after Ready(), so that a failed identity read during a reopen is not logged as having a
    // retry to come. With 2 retries the first attempt carries "; retry 1 of 2", the last one
    // nothing. Fail() adds it only to failures that are Retriable().
    retryNote_ = attempt < retries ? "; retry " + std::to_string(attempt + 1) + " of " +
                                         std::to_string(retries)
                                   : std::string();
    reply = Transact(what, protocol::ReadHoldingRegisters{address, static_cast<uint16_t>(count)},
                     &answer);
    retryNote_.clear();
    if (attempt == retries || !Retriable(reply)) break;
  }
  if (reply.Ok()) std::copy(answer.begin(), answer.end(), words);
  return reply;
}

// Sent once and never repeated: after a time-out it is unknown whether the controller has already
// carried out the write, so that decision is left to the caller.
Reply ModbusLink::Write(uint16_t address, int count, const uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "write %d registers at %u", count, address);
  if (count < 1 || count > protocol::kMaxWriteCount) return Fail(what, "count out of range", false);
  return Transact(what, protocol::WriteMultipleRegisters{address, {words, words + count}}, nullptr);
}

void ModbusLink::Close() { carrier_->Close(); }

// Takes no turn, because the operation it has to cut short may be holding it. The flag is set
// before the carrier is woken, so code returning from a carrier call finds it and reports
// "interrupted". Nothing here clears it again: later operations on this link are refused too.
void ModbusLink::Interrupt() {
  interrupted_ = true;
  carrier_->Interrupt();
}

}  // namespace calvion
