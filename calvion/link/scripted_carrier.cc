/*
 * Plays the far end of a link from one queue of arrivals, ordered by time, that holds answer
 * bytes, unasked-for bytes and hang-ups alike. The test's calls, Open's greeting and the device's
 * plan for each sent request enter it through Schedule. Settle and Receive act on what is due on
 * the carrier's clock, and where they must wait, WaitUntil brings that clock to the next arrival
 * or time limit. One mutex guards all the changing state, and the private helpers that touch it
 * expect it to be held already.
 */
#include "calvion/link/scripted_carrier.h"

#include <algorithm>
#include <utility>

namespace calvion {

ScriptedCarrier::ScriptedCarrier(CarrierKind kind, protocol::SerialLine line, Device device)
    : kind_(kind), line_(std::move(line)), device_(std::move(device)) {}

// Members that already hold the lock use NowLocked instead, since the mutex must not be locked
// twice by one thread.
ScriptedCarrier::Clock::time_point ScriptedCarrier::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NowLocked();
}

void ScriptedCarrier::Arrive(std::vector<uint8_t> bytes, microseconds after) {
  std::lock_guard<std::mutex> lock(mutex_);
  Schedule({NowLocked() + after, std::move(bytes), false});
}

void ScriptedCarrier::ArriveAt(std::vector<uint8_t> bytes, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex_);
  Schedule({at, std::move(bytes), false});
}

void ScriptedCarrier::HangUp(microseconds after) {
  std::lock_guard<std::mutex> lock(mutex_);
  Schedule({NowLocked() + after, {}, true});
}

void ScriptedCarrier::GreetOnOpen(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  greeting_ = std::move(bytes);
}

void ScriptedCarrier::OtherLinkHadTurn() {
  std::lock_guard<std::mutex> lock(mutex_);
  otherHadTurn_ = true;
}

void ScriptedCarrier::TransactionCutShort() {
  std::lock_guard<std::mutex> lock(mutex_);
  cutShort_ = true;
}

void ScriptedCarrier::WaitInRealTime(bool real) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without this return a repeated call would move time: in real time virtualNow_ is stale, so
  // setting offset_ from it again would turn the clock back.
  if (real == realTime_) return;
  // Time goes on from where it stands.
  if (real) {
    // If waits have put virtual time 10 s ahead of the steady clock, offset_ becomes 10 s and
    // NowLocked reads the same instant before and after the switch.
    offset_ = virtualNow_ - Clock::now();
  } else {
    virtualNow_ = Clock::now() + offset_;
  }
  realTime_ = real;
}

std::vector<std::vector<uint8_t>> ScriptedCarrier::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<SettleRecord> ScriptedCarrier::Settles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settles_;
}

int ScriptedCarrier::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int ScriptedCarrier::Closes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

int ScriptedCarrier::CallsOutsideTurn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outsideTurn_;
}

microseconds ScriptedCarrier::WireTime(size_t bytes) const {
  return kind_ == CarrierKind::Line ? protocol::WireTime(bytes, line_) : microseconds(0);
}

bool ScriptedCarrier::TakeTurn(const std::atomic<bool>& cancel, TurnNews* news) {
  std::lock_guard<std::mutex> lock(mutex_);
  *news = TurnNews{};
  // A refused turn leaves otherHadTurn_ and cutShort_ set, so their news goes to the next turn
  // that is granted.
  if (interrupted_ || cancel.load()) return false;
  news->othersSince = otherHadTurn_;
  news->answerMayBeLate = cutShort_;
  otherHadTurn_ = false;
  cutShort_ = false;
  inTurn_ = true;
  return true;
}

void ScriptedCarrier::EndTurn() {
  std::lock_guard<std::mutex> lock(mutex_);
  inTurn_ = false;
}

Outcome ScriptedCarrier::Open(int32_t, const std::atomic<bool>& cancel, std::string* note) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountTurnlessCall();
  note->clear();
  if (interrupted_ || cancel.load()) return Outcome::Refused("interrupted");
  ++opens_;
  const Clock::time_point now = NowLocked();
  if (kind_ == CarrierKind::Stream) {
    arrivals_.clear();
  } else {
    // Only hang-ups already due are cleared by opening the line again; one scheduled for later
    // still comes, and bytes stay queued.
    arrivals_.erase(std::remove_if(arrivals_.begin(), arrivals_.end(),
                                   [&](const Arrival& a) { return a.hangUp && a.at <= now; }),
                    arrivals_.end());
  }
  open_ = true;
  if (!greeting_.empty()) Schedule({now, greeting_, false});
  return Outcome::Done();
}

bool ScriptedCarrier::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

void ScriptedCarrier::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++closes_;
  open_ = false;
  if (kind_ == CarrierKind::Stream) arrivals_.clear();
}

Settled ScriptedCarrier::Settle(microseconds quietFor, Deadline deadline,
                                const std::atomic<bool>& cancel) {
  Lock lock(mutex_);
  CountTurnlessCall();
  Settled settled;
  SettleRecord record;
  record.quietFor = quietFor;
  // Every return of Settle goes through here, so each call leaves exactly one record, failed ones
  // included; gap stays 0 unless the line's wait was reached.
  const auto done = [&](Settled::Status status, std::string error = "") {
    settled.status = status;
    settled.error = std::move(error);
    record.status = status;
    record.discarded = settled.discarded;
    settles_.push_back(record);
    return settled;
  };
  if (!open_) return done(Settled::Status::Failed, "not open");
  if (kind_ == CarrierKind::Stream) {
    // A connection is looked at, not waited on.
    const Clock::time_point now = NowLocked();
    bool bytes = false;
    bool closed = false;
    // Nothing is taken from the queue here. When both bytes and a hang-up are due, the bytes
    // decide and the answer is Waiting.
    for (const Arrival& arrival : arrivals_) {
      if (arrival.at > now) break;
      (arrival.hangUp ? closed : bytes) = true;
    }
    if (bytes) return done(Settled::Status::Waiting);
    return done(closed ? Settled::Status::Closed : Settled::Status::Quiet);
  }
  // As the serial port's quiet wait: what arrives is thrown away and starts
  // the gap again.
  const microseconds gap = std::max(quietFor, protocol::SilentInterval(line_));
  record.gap = gap;
  const Clock::time_point until = Virtual(deadline);
  Clock::time_point quietAt = NowLocked() + gap;
  for (;;) {
    if (interrupted_ || cancel.load()) return done(Settled::Status::Failed, "interrupted");
    const Clock::time_point now = NowLocked();
    // Arrivals are handled before the quiet check, so bytes due exactly at quietAt still start the
    // gap again. With a 5 ms gap begun at 0, bytes at 3 ms move quietAt to 8 ms. A hang-up is left
    // in the queue, so later calls report it too until Open removes it.
    while (!arrivals_.empty() && arrivals_.front().at <= now) {
      if (arrivals_.front().hangUp) return done(Settled::Status::Closed, HangUpText());
      settled.discarded += arrivals_.front().bytes.size();
      arrivals_.pop_front();
      quietAt = now + gap;
    }
    // Tested before the deadline, so a gap that ends exactly on the deadline counts as quiet.
    if (now >= quietAt) {
      return done(settled.discarded == 0 ? Settled::Status::Quiet : Settled::Status::Waiting);
    }
    if (now >= until) {
      return done(Settled::Status::TimedOut,
                  "the line did not fall quiet for " + std::to_string(gap.count()) + " us");
    }
    Clock::time_point next = std::min(quietAt, until);
    if (!arrivals_.empty()) next = std::min(next, arrivals_.front().at);
    if (!WaitUntil(lock, next, cancel)) return done(Settled::Status::Failed, "interrupted");
  }
}

bool ScriptedCarrier::Send(const uint8_t* data, size_t size, Deadline deadline,
                           const std::atomic<bool>& cancel, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountTurnlessCall();
  // The result is not needed; the call fixes where this deadline lies on the carrier's clock, so a
  // Receive given the same deadline ends at that same point.
  Virtual(deadline);  // the transaction's deadline, first seen here
  if (interrupted_ || cancel.load()) {
    *error = "interrupted";
    return false;
  }
  if (!open_) {
    *error = "not open";
    return false;
  }
  const Clock::time_point now = NowLocked();
  // Only a line refuses the request here; on a connection the send succeeds and the hang-up shows
  // in Settle or Receive.
  if (kind_ == CarrierKind::Line && !arrivals_.empty() && arrivals_.front().hangUp &&
      arrivals_.front().at <= now) {
    *error = HangUpText();
    return false;
  }
  const std::vector<uint8_t> frame(data, data + size);
  sent_.push_back(frame);
  const DevicePlan plan = device_(requests_++, frame);
  // Sending does not move the clock. If the request takes 4 ms on the wire, a piece at 2 ms
  // arrives 6 ms after now.
  const Clock::time_point heard = now + WireTime(size);
  for (const Piece& piece : plan.pieces) Schedule({heard + piece.at, piece.bytes, false});
  if (plan.hangUp) Schedule({heard + plan.hangUpAt, {}, true});
  return true;
}

Received ScriptedCarrier::Receive(uint8_t* data, size_t size, Deadline deadline,
                                  const std::atomic<bool>& cancel) {
  Lock lock(mutex_);
  CountTurnlessCall();
  const Clock::time_point until = Virtual(deadline);
  for (;;) {
    if (interrupted_ || cancel.load()) return Received::Interrupted();
    Received received;
    if (!open_) {
      received.error = "not open";
      return received;
    }
    const Clock::time_point now = NowLocked();
    // Checked before the deadline, so bytes due exactly then are still delivered. A piece longer
    // than size is handed out in parts: of 7 bytes with size 3, the first call takes 3 and the
    // other 4 stay in front for the next.
    if (!arrivals_.empty() && arrivals_.front().at <= now) {
      Arrival& next = arrivals_.front();
      if (next.hangUp) {
        received.status = Received::Status::Closed;
        received.error = HangUpText();
        return received;
      }
      received.status = Received::Status::Bytes;
      received.bytes = std::min(size, next.bytes.size());
      std::copy(next.bytes.begin(), next.bytes.begin() + static_cast<std::ptrdiff_t>(received.bytes),
                data);
      next.bytes.erase(next.bytes.begin(),
                       next.bytes.begin() + static_cast<std::ptrdiff_t>(received.bytes));
      if (next.bytes.empty()) arrivals_.pop_front();
      return received;
    }
    if (now >= until) {
      received.status = Received::Status::TimedOut;
      received.error = "timed out";
      return received;
    }
    Clock::time_point wake = until;
    if (!arrivals_.empty()) wake = std::min(wake, arrivals_.front().at);
    if (!WaitUntil(lock, wake, cancel)) return Received::Interrupted();
  }
}

// The flag is never cleared. It is set under the lock so that a waiter cannot miss the wake-up
// between testing it and falling asleep.
void ScriptedCarrier::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  woken_.notify_all();
}

// The result is remembered per deadline because virtual waits do not move the real clock. With 500
// ms left at virtual 0, a wait to 300 ms followed by a fresh calculation would put the end near
// 800 ms, and the deadline would keep receding.
ScriptedCarrier::Clock::time_point ScriptedCarrier::Virtual(Deadline deadline) {
  // What was left of the deadline when the carrier first saw it.  The link
  // took it from the clock a moment before; in virtual time that moment did
  // not pass, so what is left is rounded up to the millisecond (every
  // deadline here is R, whole milliseconds, after at most a wire time).
  if (deadline != lastDeadline_) {
    lastDeadline_ = deadline;
    const Clock::duration left = deadline - Clock::now();
    lastDeadlineVirtual_ =
        NowLocked() + (realTime_ ? left : std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  return lastDeadlineVirtual_;
}

bool ScriptedCarrier::WaitUntil(Lock& lock, Clock::time_point at, const std::atomic<bool>& cancel) {
  // The jump keeps the lock, so no other thread can step in; callers loop and test for an
  // interrupt themselves.
  if (!realTime_) {
    if (at > virtualNow_) virtualNow_ = at;
    return true;
  }
  // Subtracting offset_ turns the carrier's time back into the steady clock's. The mutex is
  // released while waiting, so callers look at the queue afresh afterwards.
  woken_.wait_until(lock, at - offset_, [&] { return interrupted_ || cancel.load(); });
  return !(interrupted_ || cancel.load());
}

void ScriptedCarrier::Schedule(Arrival arrival) {
  // An empty piece would otherwise make Receive report zero bytes, or restart a line's quiet gap
  // with nothing discarded.
  if (!arrival.hangUp && arrival.bytes.empty()) return;
  // Inserting after equal times keeps the order of scheduling, so a hang-up planned for the same
  // moment as the last piece is seen after its bytes.
  const auto later = std::upper_bound(
      arrivals_.begin(), arrivals_.end(), arrival.at,
      [](Clock::time_point at, const Arrival& other) { return at < other.at; });
  arrivals_.insert(later, std::move(arrival));
}

void ScriptedCarrier::CountTurnlessCall() {
  if (!inTurn_) ++outsideTurn_;
}

const char* ScriptedCarrier::HangUpText() const {
  return kind_ == CarrierKind::Stream ? "connection closed by the peer" : "the line hung up";
}

}  // namespace calvion
