// A carrier for tests of the link's rules: the device at its far end is a
// script.  Per request it receives, the test's Device says what comes back:
// answer bytes in pieces at given times after the request left, nothing, or
// the peer hanging up; the test may also put bytes on it that nobody asked
// for, now or later.  It records what the link did to it: each frame sent,
// each quiet wait with the gap asked for, every open and close.
//
// Time is virtual: it stands still but for the carrier's own waits, which
// move it forward instead of waiting, so a wait for a byte, a deadline or a
// quiet gap costs no real time, a table of time-outs runs in milliseconds,
// each call's length read on Now() is what a real wait would have taken, and
// a thread the system holds back changes nothing.  A deadline the link
// computed from the real clock is read as what was left of it when the
// carrier first saw it: the link hands each new deadline to the carrier
// before it calls anything else of it.  With WaitInRealTime, time runs with
// the real clock and waits take real time, so that Interrupt from another
// thread has a wait to end.
//
// A Stream's connection is its own: Open starts a fresh one with nothing
// of the old in it, and what arrives after Close is lost.  A Line keeps its
// bytes across Close and Open (they stay on the wire), waits for its silent
// interval (or quietFor, when longer) before a request as the serial
// carrier does, and reports a hang-up until it is opened again.
//
// Thread-safety: every member may be called from any thread; Device runs
// under the carrier's lock and must not call back into it.
#ifndef SONDEX_CALVION_LINK_SCRIPTED_CARRIER_H_
#define SONDEX_CALVION_LINK_SCRIPTED_CARRIER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "calvion/carrier/carrier.h"

namespace calvion {

using std::chrono::microseconds;

// Bytes the device sends, at a time after the request it answers has left
// (the request's WireTime after the carrier's Send).
struct Piece {
  std::vector<uint8_t> bytes;
  microseconds at{0};
};

// What the device does about one request: its pieces (none: silence), then
// perhaps hangs up.
struct DevicePlan {
  std::vector<Piece> pieces;
  bool hangUp = false;
  microseconds hangUpAt{0};
};

// The device: index counts the requests the carrier received, from 0.
using Device = std::function<DevicePlan(size_t index, const std::vector<uint8_t>& request)>;

// One quiet wait the link asked for: Settle's quietFor, and the gap the
// carrier waited for (a Line: the longer of quietFor and the silent
// interval; a Stream looks without waiting: 0).
struct SettleRecord {
  microseconds quietFor{0};
  microseconds gap{0};
  Settled::Status status = Settled::Status::Failed;
  size_t discarded = 0;
};

class ScriptedCarrier final : public Carrier {
 public:
  using Clock = std::chrono::steady_clock;

  // A Stream (line unused) or a Line of line's timing.
  ScriptedCarrier(CarrierKind kind, protocol::SerialLine line, Device device);

  // ---- The test's side.
  // The carrier's present: the steady clock plus the time skipped.
  Clock::time_point Now() const;
  // Bytes nobody asked for arrive after from now (0: they wait already).
  void Arrive(std::vector<uint8_t> bytes, microseconds after = microseconds(0));
  // Bytes nobody asked for arrive at a time on the carrier's clock (Now()):
  // a series of them keeps its spacing however long the test takes to
  // schedule it.
  void ArriveAt(std::vector<uint8_t> bytes, Clock::time_point at);
  // The peer closes the connection, or the line hangs up, after from now.
  void HangUp(microseconds after = microseconds(0));
  // Bytes that wait on every connection Open makes, before any request.
  void GreetOnOpen(std::vector<uint8_t> bytes);
  // The next TakeTurn says another link had the carrier since this one's.
  void OtherLinkHadTurn();
  // The next TakeTurn says a transaction was cut short since: its answer may
  // still come.
  void TransactionCutShort();
  // Waits take real time (Interrupt ends them) instead of being skipped.
  void WaitInRealTime(bool real);

  std::vector<std::vector<uint8_t>> Sent() const;
  std::vector<SettleRecord> Settles() const;
  int Opens() const;
  int Closes() const;
  // Calls that carrier.h allows only within a turn but came outside one.
  int CallsOutsideTurn() const;

  // ---- Carrier.
  CarrierKind Kind() const override { return kind_; }
  std::string Where() const override { return "scripted"; }
  microseconds WireTime(size_t bytes) const override;
  bool TakeTurn(const std::atomic<bool>& cancel, TurnNews* news) override;
  void EndTurn() override;
  Outcome Open(int32_t timeoutMs, const std::atomic<bool>& cancel, std::string* note) override;
  bool IsOpen() const override;
  void Close() override;
  Settled Settle(microseconds quietFor, Deadline deadline, const std::atomic<bool>& cancel) override;
  bool Send(const uint8_t* data, size_t size, Deadline deadline, const std::atomic<bool>& cancel,
            std::string* error) override;
  Received Receive(uint8_t* data, size_t size, Deadline deadline,
                   const std::atomic<bool>& cancel) override;
  void Interrupt() override;

 private:
  struct Arrival {
    Clock::time_point at;
    std::vector<uint8_t> bytes;
    bool hangUp = false;
  };
  using Lock = std::unique_lock<std::mutex>;

  // Virtual time stands still but for the carrier's own waits, so that a
  // thread the system holds back (a loaded machine, a sanitizer) changes no
  // outcome; in real time it runs with the clock, shifted by the waits
  // skipped before.
  Clock::time_point NowLocked() const { return realTime_ ? Clock::now() + offset_ : virtualNow_; }
  // deadline on the carrier's clock.
  Clock::time_point Virtual(Deadline deadline);
  // Until at on the carrier's clock; false when interrupted meanwhile.
  bool WaitUntil(Lock& lock, Clock::time_point at, const std::atomic<bool>& cancel);
  void Schedule(Arrival arrival);
  void CountTurnlessCall();
  // What a hang-up says: a connection's or a line's words for it.
  const char* HangUpText() const;

  const CarrierKind kind_;
  const protocol::SerialLine line_;
  const Device device_;

  mutable std::mutex mutex_;
  std::condition_variable woken_;
  Clock::time_point virtualNow_ = Clock::now();
  Clock::duration offset_{0};  // real time only
  Deadline lastDeadline_{};
  Clock::time_point lastDeadlineVirtual_{};
  std::deque<Arrival> arrivals_;  // by time
  std::vector<uint8_t> greeting_;
  bool open_ = false;
  bool inTurn_ = false;
  bool otherHadTurn_ = false;
  bool cutShort_ = false;
  bool realTime_ = false;
  bool interrupted_ = false;
  size_t requests_ = 0;
  std::vector<std::vector<uint8_t>> sent_;
  std::vector<SettleRecord> settles_;
  int opens_ = 0;
  int closes_ = 0;
  int outsideTurn_ = 0;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_LINK_SCRIPTED_CARRIER_H_
