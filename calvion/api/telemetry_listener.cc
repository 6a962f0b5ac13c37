/*
 * Runs sampler, observer and callback in turn on a thread of its own. Each Start creates a Run
 * that the listener and the thread both hold; a stop request travels through its flag and
 * condition variable. mutex_ orders Start and Stop among callers, while the Run's mutex guards the
 * flag.
 */
#include "calvion/api/telemetry_listener.h"

#include <condition_variable>
#include <utility>

namespace calvion {

struct TelemetryListener::Run {
  std::chrono::milliseconds interval;
  TelemetryCallbackFn* callback;
  Sampler sampler;
  Interrupt interrupt;
  Observer observer;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }
};

thread_local TelemetryListener::Run* TelemetryListener::tlsRun = nullptr;
thread_local const TelemetryListener* TelemetryListener::tlsOwner = nullptr;

TelemetryListener::~TelemetryListener() {
  if (OnOwnThread()) {
    tlsRun->RequestStop();
    // The loop holds its own reference to the Run, so it can finish after this object is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.detach();
    return;
  }
  Stop();
}

bool TelemetryListener::OnOwnThread() const { return tlsOwner == this; }

bool TelemetryListener::Start(std::chrono::milliseconds interval, TelemetryCallbackFn* callback,
                              Sampler sampler, Interrupt interrupt, Observer observer) {
  if (OnOwnThread()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  StopAndJoin();
  auto run = std::make_shared<Run>();
  run->interval = interval;
  run->callback = callback;
  run->sampler = std::move(sampler);
  run->interrupt = std::move(interrupt);
  run->observer = std::move(observer);
  run_ = run;
  thread_ = std::thread(&TelemetryListener::Loop, std::move(run), this);
  return true;
}

void TelemetryListener::Stop() {
  if (OnOwnThread()) {
    tlsRun->RequestStop();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  StopAndJoin();
}

bool TelemetryListener::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!run_) return false;
  std::lock_guard<std::mutex> runLock(run_->mutex);
  return !run_->stopping;
}

void TelemetryListener::StopAndJoin() {
  if (run_) {
    // The flag is set before the interrupt, so a sampler cut short finds the stop already recorded
    // and its sample is dropped.
    run_->RequestStop();
    if (run_->interrupt) run_->interrupt();
  }
  if (thread_.joinable()) thread_.join();
  run_.reset();
}

void TelemetryListener::Loop(std::shared_ptr<Run> run, const TelemetryListener* owner) {
  tlsRun = run.get();
  tlsOwner = owner;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;

  std::unique_lock<std::mutex> lock(run->mutex);
  while (!run->stopping) {
    if (run->wake.wait_until(lock, due, [&] { return run->stopping; })) break;
    // Unlocked while outside code runs; a Stop made from the callback locks this same mutex.
    lock.unlock();
    TemperatureTelemetry sample{};
    if (run->sampler(&sample)) {
      // A stop that came while the sampler ran wins over its record.
      lock.lock();
      if (run->stopping) break;
      lock.unlock();
      if (run->observer) run->observer(sample);
      run->callback(&sample);
    }
    lock.lock();

    const Clock::time_point now = Clock::now();
    // Skips deadlines already missed: at interval 100, a tick due at 200 that ends at 430 moves
    // due to 500. The interval must be above zero for this to end.
    do {
      due += run->interval;
    } while (due <= now);
  }
  tlsRun = nullptr;
  tlsOwner = nullptr;
}

}  // namespace calvion

