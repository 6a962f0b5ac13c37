/*
 * Serves one client over its carrier: bytes read are cut into requests, handled, and the answers
 * queued in outbox_ and written one at a time. Read() feeds Process(), which fills the queue and
 * starts Write(); from there a single chain runs through WriteFront() to Sent(), which pops the
 * entry and starts the next. On RTU the chain also keeps the line's timing, with echoes, silent
 * intervals and paced bytes. Pending callbacks hold a shared pointer to the connection and check
 * Open() before going on, as Stop() may have come first.
 */
#include "simulator/modbus/connection.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "controller_protocol/register_map.h"
#include "controller_protocol/serial_line.h"
#include "simulator/modbus/connection_manager.h"
#include "simulator/modbus/line_fault_effects.h"

namespace sim {
namespace {

// A client that sends requests faster than it reads answers is not read
// from while this many answers wait, so it cannot grow the server's memory.
constexpr size_t kMaxQueuedAnswers = 64;

// Wall time is for the records people read. Waits and silences use Clock instead.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "read 31 @ 0 unit 1": the function, the count in words, the first
// address and the unit.
std::string Describe(const protocol::FramedRequest& framed) {
  const std::string unit = " unit " + std::to_string(framed.unitId);
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, protocol::ReadHoldingRegisters>) {
          return "read " + std::to_string(r.count) + " @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::WriteSingleRegister>) {
          return "write 1 @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::WriteMultipleRegisters>) {
          return "write " + std::to_string(r.values.size()) + " @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::BadCount>) {
          // A request with a bad count is described with the count it asked for, so the log shows
          // what was wrong with it.
          const char* verb = r.function == protocol::kFnReadHoldingRegisters ? "read " : "write ";
          return verb + std::to_string(r.count) + " @ " + std::to_string(r.address) + unit;
        } else {
          return "function " + std::to_string(r.function) + unit;
        }
      },
      framed.request);
}

}  // namespace

// The timers take their executor from carrier_, the member, because the parameter has been moved
// from by then. carrier_ must therefore be initialised before them.
Connection::Connection(std::unique_ptr<Carrier> carrier, std::string peer, ConnectionId id,
                       const Context& context, const Transport& transport)
    : carrier_(std::move(carrier)),
      id_(id),
      context_(context),
      transport_(transport),
      idleTimer_(carrier_->Executor()),
      delayTimer_(carrier_->Executor()),
      quietTimer_(carrier_->Executor()) {
  // Exactly one of line_ and reader_ is set, and later code tests line_ to tell which. RTU frames
  // are bounded by silence, so their assembler needs arrival times; the other framings need just
  // the bytes.
  if (IsRtu(transport.kind)) {
    line_ = std::make_unique<LineFrameAssembler>(transport.line, transport.uart
                                                                     ? LineFrameAssembler::Arrival::OffTheLine
                                                                     : LineFrameAssembler::Arrival::AsWritten);
  } else {
    reader_ = FramingOf(transport.kind).newRequestReader();
  }
  client_.peer = std::move(peer);
}

// Separate from the constructor because the callbacks use shared_from_this(), which needs a shared
// pointer that already owns the connection.
void Connection::Start() {
  Read();
  if (!Pinned()) ArmIdleTimer();
}

// The delay timer's callbacks ignore their error code and so run on after a cancel; their Open()
// check is what ends them.
void Connection::Stop() {
  carrier_->Close();
  idleTimer_.cancel();
  delayTimer_.cancel();
  quietTimer_.cancel();
}

// Keeps at most one read pending, as both Process() and Sent() may ask for one. The limit is
// checked between reads, so the requests of a single read can still take the queue past 64;
// reading then stays paused until Sent() has brought it below.
void Connection::Read() {
  if (readPending_) return;
  if (outbox_.size() >= kMaxQueuedAnswers) {
    reading_ = Reading::Paused;
    return;
  }
  reading_ = Reading::Waiting;
  readPending_ = true;
  carrier_->ReadSome(boost::asio::buffer(readBuffer_), [self = shared_from_this()](
                                                           const boost::system::error_code& ec, size_t bytes) {
    // Cleared first, or the Read() at the end of Process() would return without reading.
    self->readPending_ = false;
    if (!self->Open()) return;
    if (ec) {
      // The peer closed or reset, or the line's device went away: nobody
      // is left to read the answers.
      self->context_.manager->Stop(self);
      return;
    }
    // The bytes' time: every silence is measured between these.
    const Clock::time_point at = Clock::now();
    // Received bytes alone count as activity; sending an answer does not put off the idle timeout.
    self->lastActivity_ = at;
    const uint8_t* data = self->readBuffer_.data();
    if (!self->line_) {
      self->reader_->Append(data, bytes);
    } else {
      // Queued before Process() runs, so the echo goes out ahead of the answer to the same bytes.
      if (self->transport_.echo) {
        Outgoing echo{at, 0, std::vector<uint8_t>(data, data + bytes)};
        echo.echo = true;
        self->outbox_.push_back(std::move(echo));
      }
      self->line_->Append(data, bytes, at);
      self->ArmQuietTimer();
    }
    self->Process(at);
  });
}

void Connection::ArmQuietTimer() {
  // Re-arming cancels the wait before it: only a full silent interval
  // after the last byte counts.
  quietTimer_.expires_at(line_->QuietAt());
  // The end of an RTU frame is a silence, which brings no read of its own, so this timer has to
  // call Process().
  quietTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->Open()) return;
    self->Process(Clock::now());
  });
}

// Takes all complete requests out of the buffered bytes, then starts writing and reads on. Once
// reading_ is Ended no more requests are taken, but answers already queued still go out, and
// Write() stops the connection when the queue is empty.
void Connection::Process(Clock::time_point now) {
  const bool rtu = IsRtu(transport_.kind);
  const Routing routing = rtu ? Routing::Bus : Routing::Gateway;
  protocol::FramedRequest request;
  while (reading_ != Reading::Ended) {
    const protocol::ReadStatus status = line_ ? line_->Next(now, &request) : reader_->Next(&request);
    if (status == protocol::ReadStatus::NeedMore) break;
    if (status == protocol::ReadStatus::Malformed) {
      reading_ = Reading::Ended;
      break;
    }
    if (status == protocol::ReadStatus::Dropped) {
      if (context_.feed != nullptr) {
        // A dropped frame may have no bytes at all; its unit is then logged as 0.
        Log(FrameDirection::Dropped, LastFrame().empty() ? 0 : LastFrame()[0], LastFrame().data(),
            LastFrame().size(), WallMs(), DropReason());
      }
      continue;
    }
    // The plant first: catching up brings the faults switched meanwhile.
    context_.catchUp();
    if (!context_.faultGate->Answers()) {
      // Counted and logged like other requests, though the client hears nothing.
      Note(request, std::nullopt);
      continue;
    }
    const ServiceResult result = context_.handler->Handle(request.unitId, request.request, id_, routing);
    Note(request, result);
    if (!result) continue;
    std::vector<uint8_t> frame = FramingOf(transport_.kind).encodeAnswer(request, *result);
    // From the request's arrival: its last byte's on RTU, not the moment
    // its silence was noticed.
    Clock::time_point due = (rtu ? line_->LastByteAt() : now) + context_.faultGate->ReplyDelay();
    if (rtu) {
      frame = LineAnswerBytes(frame, context_.faultGate->Link());
      due += protocol::SilentInterval(transport_.line) + transport_.turnaround + context_.faultGate->LateAnswer();
    }
    outbox_.push_back({due, request.unitId, std::move(frame)});
    // A serial line has no connection to close: drop-after leaves it be.
    if (context_.faultGate->DropsAfter(++answered_) && !Pinned()) reading_ = Reading::Ended;
  }
  Write();
  if (reading_ != Reading::Ended) Read();
}

// writeChainRunning_ stays set from here until Sent(), across waits as well, so two answers never
// mix on the carrier. Only the front entry's due time is looked at: a later answer that is due
// sooner waits its turn.
void Connection::Write() {
  if (writeChainRunning_) return;
  if (outbox_.empty()) {
    if (reading_ == Reading::Ended) context_.manager->Stop(shared_from_this());
    return;
  }
  writeChainRunning_ = true;
  if (outbox_.front().due <= Clock::now()) {
    WriteFront();
    return;
  }
  delayTimer_.expires_at(outbox_.front().due);
  delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
    if (self->Open()) self->WriteFront();
  });
}

void Connection::WriteFront() {
  if (IsRtu(transport_.kind)) {
    Outgoing& out = outbox_.front();
    // An echo is the request itself crossing the line again: it follows
    // whatever is on it at once.  An answer keeps a silent interval after
    // the answer before it, and silence and turnaround after its request's
    // echo.
    Clock::time_point free = lineEnd_;
    // If the line falls free at 100 ms, with a silent interval of 4 and a turnaround of 5, an
    // answer after an echo starts at 109 ms at the earliest, and one after another answer at 104.
    if (!out.echo) {
      free += protocol::SilentInterval(transport_.line);
      if (lastWasEcho_) free += transport_.turnaround;
    }
    out.start = std::max(Clock::now(), free);
    if (transport_.uart) {
      WriteWhole();
    } else {
      WritePaced();
    }
    return;
  }
  WriteThen(boost::asio::buffer(outbox_.front().frame), [](Connection& self) { self.Sent(); });
}

// The bytes belong to the front entry of outbox_, which must stay there until the write has
// finished; Sent() is what removes it.
void Connection::WriteThen(boost::asio::const_buffer bytes, std::function<void(Connection&)> next) {
  carrier_->Write(bytes, [self = shared_from_this(), next = std::move(next)](
                             const boost::system::error_code& ec, size_t) {
    if (!self->Open()) return;
    if (ec) {
      self->context_.manager->Stop(self);
      return;
    }
    next(*self);
  });
}

// Hands over the bytes whose time on the wire has passed, so the reader sees them arrive at line
// speed. At 1 ms a byte, 3.5 ms after start with one byte sent, ready becomes 3 and two bytes go
// out together; a timer that fires late thus catches up. If no byte is ready, it waits for the
// next one, which also covers a start still ahead.
void Connection::WritePaced() {
  Outgoing& out = outbox_.front();
  const protocol::SerialLine& line = transport_.line;
  const Clock::time_point now = Clock::now();
  size_t ready = out.sent;
  while (ready < out.frame.size() && out.start + protocol::WireTime(ready + 1, line) <= now) ++ready;
  if (ready == out.sent) {
    delayTimer_.expires_at(out.start + protocol::WireTime(out.sent + 1, line));
    delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      if (self->Open()) self->WritePaced();
    });
    return;
  }
  WriteThen(boost::asio::buffer(out.frame.data() + out.sent, ready - out.sent),
            [ready](Connection& self) {
              Outgoing& sent = self.outbox_.front();
              sent.sent = ready;
              if (ready < sent.frame.size()) {
                self.WritePaced();
              } else {
                self.OnTheLine();
              }
            });
}

// A real UART spaces the bytes itself, so only the start has to be timed.
void Connection::WriteWhole() {
  if (Clock::now() < outbox_.front().start) {
    delayTimer_.expires_at(outbox_.front().start);
    delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      if (self->Open()) self->WriteWhole();
    });
    return;
  }
  WriteThen(boost::asio::buffer(outbox_.front().frame), [](Connection& self) { self.OnTheLine(); });
}

void Connection::OnTheLine() {
  const Outgoing& out = outbox_.front();
  // Computed from the start and the frame's length, since a finished write says only that the
  // carrier took the bytes, not that they have left the line. Must come before Sent(), which
  // removes the entry.
  lineEnd_ = out.start + protocol::WireTime(out.frame.size(), transport_.line);
  lastWasEcho_ = out.echo;
  Sent();
}

// Logs before the pop, while the frame still exists, and clears writeChainRunning_ before Write(),
// which would otherwise return at once and leave the rest of the queue unsent.
void Connection::Sent() {
  if (context_.feed != nullptr && !outbox_.front().echo) {
    const Outgoing& sent = outbox_.front();
    Log(FrameDirection::Answer, sent.unit, sent.frame.data(), sent.frame.size(), WallMs());
  }
  outbox_.pop_front();
  writeChainRunning_ = false;
  if (reading_ == Reading::Paused) Read();
  Write();
}

// The client's counters are kept even without a feed. Must run before the next frame is fetched,
// because it logs LastFrame() as this request's bytes.
void Connection::Note(const protocol::FramedRequest& request, const ServiceResult& result) {
  const int64_t now = WallMs();
  ++client_.requests;
  if (result && std::holds_alternative<protocol::ExceptionAnswer>(*result)) ++client_.exceptions;
  client_.lastRequest = Describe(request);
  client_.lastRequestMs = now;
  if (context_.feed == nullptr) return;
  Log(FrameDirection::Request, request.unitId, LastFrame().data(), LastFrame().size(), now);
}

// Callers check that context_.feed is set before they come here.
void Connection::Log(FrameDirection direction, int unit, const uint8_t* bytes, size_t size,
                     int64_t timeMs, const std::string& reason) {
  FrameRecord record;
  record.timeMs = timeMs;
  record.direction = direction;
  record.peer = client_.peer;
  record.unit = unit;
  record.transport = TransportName(transport_.kind);
  record.reason = reason;
  record.hex.reserve(size * 3);
  // Room for a space, two hex digits and the terminating zero; the first byte goes without the
  // space, as in "01 03".
  char digits[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
    record.hex += digits;
  }
  context_.feed->RecordFrame(std::move(record));
}

// Reads do not re-arm this timer; it checks on waking instead. With a timeout of 60 s and the last
// byte at 50 s, it wakes at 60, finds 10 s of silence and waits again until 110.
void Connection::ArmIdleTimer() {
  idleTimer_.expires_at(lastActivity_ + context_.idleTimeout);
  idleTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->Open()) return;
    if (Clock::now() - self->lastActivity_ >= self->context_.idleTimeout) {
      self->context_.manager->Stop(self);
    } else {
      self->ArmIdleTimer();
    }
  });
}

}  // namespace sim
