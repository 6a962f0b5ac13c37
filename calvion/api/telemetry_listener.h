// Calls a telemetry callback from a thread of its own at a fixed cadence.
//
// The cadence is deadline-based: tick k is due at start + k * interval, so a
// slow callback or a late wake-up does not push later ticks back; ticks that
// a callback overran are skipped, not bunched up.
//
// Each tick asks the sampler for a record; a tick whose sampler fails calls
// no callback, and the next tick comes at its time as usual.  The record a
// callback gets is first shown to the observer, if any, on the same thread
// and under the same stop rule: exactly the records the program gets, and
// none once Stop returned.
//
// Stop wakes the thread at once (it also calls the run's interrupt, which
// cuts short a sampler that waits on the controller), joins it and returns
// only when no callback runs and none will.  Called from inside the callback it cannot join its own
// thread, so it defers: it marks the run stopped (the callback in progress is
// the last one) and the join happens at the next Start, Stop or destruction
// from another thread.  Only when the listener is destroyed on its own thread
// (the client released from inside its callback) is the thread detached; it
// then touches nothing but its own run state.
#ifndef SONDEX_CALVION_API_TELEMETRY_LISTENER_H_
#define SONDEX_CALVION_API_TELEMETRY_LISTENER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "device_api/calvion_api.h"

namespace calvion {

class TelemetryListener {
 public:
  // Fills the record and returns true, or returns false: no callback this
  // tick.  Called on the listener thread only.
  using Sampler = std::function<bool(TemperatureTelemetry*)>;
  // Makes a sampler in progress return soon; called by Stop from another
  // thread, concurrently with the sampler.  May be empty.
  using Interrupt = std::function<void()>;
  // Sees each record right before the callback gets it (the run's record
  // file writes its row here).  Called on the listener thread only.  May be
  // empty.
  using Observer = std::function<void(const TemperatureTelemetry&)>;

  TelemetryListener() = default;
  TelemetryListener(const TelemetryListener&) = delete;
  TelemetryListener& operator=(const TelemetryListener&) = delete;
  ~TelemetryListener();

  // Replaces a running listener.  False from inside the callback, which
  // cannot wait for its own thread.
  bool Start(std::chrono::milliseconds interval, TelemetryCallbackFn* callback, Sampler sampler,
             Interrupt interrupt = nullptr, Observer observer = nullptr);
  void Stop();
  bool Running() const;

 private:
  struct Run;
  static void Loop(std::shared_ptr<Run> run, const TelemetryListener* owner);
  bool OnOwnThread() const;
  void StopAndJoin();  // with mutex_ held

  // The run, and the listener it belongs to, that this thread is serving:
  // lets Stop recognise a call from inside the callback without taking a
  // lock that a joining thread might hold.
  static thread_local Run* tlsRun;
  static thread_local const TelemetryListener* tlsOwner;

  mutable std::mutex mutex_;  // never taken by the listener thread
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_API_TELEMETRY_LISTENER_H_
