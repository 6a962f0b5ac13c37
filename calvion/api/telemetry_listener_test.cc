#include "calvion/api/telemetry_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The callback is a plain C function pointer, so what it sees lives here.
struct Observed {
  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  std::atomic<int> count{0};
  std::atomic<bool> inCallback{false};
  std::atomic<int> stopOnCall{0};  // 0: never
  std::atomic<int> sleepMs{0};
  TelemetryListener* listener = nullptr;
};
Observed* g_observed = nullptr;

void Record(const TemperatureTelemetry* telemetry) {
  Observed& o = *g_observed;
  o.inCallback = true;
  EXPECT_NE(telemetry, nullptr);
  const int n = ++o.count;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    o.calls.push_back(Clock::now());
  }
  if (o.sleepMs > 0) std::this_thread::sleep_for(milliseconds(o.sleepMs.load()));
  if (n == o.stopOnCall) o.listener->Stop();
  o.inCallback = false;
}

int g_otherCount = 0;  // touched by the listener thread only while it runs
void RecordOther(const TemperatureTelemetry*) { ++g_otherCount; }

bool Sample(TemperatureTelemetry* t) {
  *t = TemperatureTelemetry{};
  t->has_pv = 1;
  return true;
}

class TelemetryListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_observed = &observed_;
    observed_.listener = &listener_;
  }
  void TearDown() override {
    listener_.Stop();
    g_observed = nullptr;
  }

  std::vector<Clock::time_point> Calls() {
    std::lock_guard<std::mutex> lock(observed_.mutex);
    return observed_.calls;
  }

  Observed observed_;
  TelemetryListener listener_;
};

// Ticks are due at start + k * interval: each lands close to its own
// deadline, so the error does not pile up over the run.  A tick the machine
// stalls past its successor's deadline is skipped, not made up in a burst:
// each call is measured against the deadline it answers, and the deadlines
// only go forward.
TEST_F(TelemetryListenerTest, KeepsItsCadenceWithoutDrift) {
  const milliseconds interval(100);
  observed_.sleepMs = 30;  // a callback that takes a good part of the interval
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(listener_.Start(interval, &Record, &Sample));
  std::this_thread::sleep_for(milliseconds(3050));
  listener_.Stop();

  const std::vector<Clock::time_point> calls = Calls();
  ASSERT_GE(calls.size(), 29u);
  ASSERT_LE(calls.size(), 31u);
  EXPECT_LT(calls.front() - started, milliseconds(50)) << "the first sample comes at once";
  // Measured from before Start: the thread's own start, and so every
  // deadline, lies a little later (more so under Wine), never earlier.  A
  // cadence counted from each callback's end would drift 30 ms a tick.
  long long previous = -1;
  for (size_t k = 0; k < calls.size(); ++k) {
    const long long since = std::chrono::duration_cast<milliseconds>(calls[k] - started).count();
    const long long deadline = (since + 5) / interval.count();
    const long long late = since - deadline * interval.count();
    EXPECT_GT(deadline, previous) << "call " << k << " answers no deadline of its own";
    // More than 5 ms early counts as 95 late for the deadline before.
    EXPECT_LT(late, 80) << "call " << k << " for deadline " << deadline;
    previous = deadline;
  }
}

TEST_F(TelemetryListenerTest, StopWakesAtOnceAndNoCallbackFollows) {
  ASSERT_TRUE(listener_.Start(milliseconds(2000), &Record, &Sample));
  while (observed_.count == 0) std::this_thread::sleep_for(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(50));

  const Clock::time_point before = Clock::now();
  listener_.Stop();
  EXPECT_LT(Clock::now() - before, milliseconds(100)) << "well under the 2 s interval";
  EXPECT_FALSE(listener_.Running());

  const int afterStop = observed_.count;
  std::this_thread::sleep_for(milliseconds(2200));
  EXPECT_EQ(observed_.count, afterStop);
}

TEST_F(TelemetryListenerTest, StopWaitsForACallbackInProgress) {
  observed_.sleepMs = 300;
  ASSERT_TRUE(listener_.Start(milliseconds(1000), &Record, &Sample));
  while (!observed_.inCallback) std::this_thread::sleep_for(milliseconds(1));
  listener_.Stop();
  EXPECT_FALSE(observed_.inCallback) << "Stop returned while the callback still ran";
  EXPECT_EQ(observed_.count, 1);
}

TEST_F(TelemetryListenerTest, StopFromInsideTheCallbackEndsTheRun) {
  observed_.stopOnCall = 3;
  ASSERT_TRUE(listener_.Start(milliseconds(20), &Record, &Sample));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(observed_.count, 3);
  EXPECT_FALSE(listener_.Running());

  // The stopped thread is joined by the next start, which runs normally.
  observed_.stopOnCall = 0;
  ASSERT_TRUE(listener_.Start(milliseconds(20), &Record, &Sample));
  std::this_thread::sleep_for(milliseconds(100));
  listener_.Stop();
  EXPECT_GT(observed_.count, 4);
  listener_.Stop();  // again: harmless
}

TEST_F(TelemetryListenerTest, StartReplacesTheRunningListener) {
  ASSERT_TRUE(listener_.Start(milliseconds(10), &Record, &Sample));
  std::this_thread::sleep_for(milliseconds(50));
  g_otherCount = 0;
  ASSERT_TRUE(listener_.Start(milliseconds(10), &RecordOther, &Sample));
  const int firstRunCalls = observed_.count;
  std::this_thread::sleep_for(milliseconds(100));
  listener_.Stop();
  EXPECT_EQ(observed_.count, firstRunCalls) << "the replaced callback was called again";
  EXPECT_GT(g_otherCount, 3);
}

// Run under the sanitizers: thread, join and state races show up here.
TEST_F(TelemetryListenerTest, SurvivesManyStartStopCycles) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(listener_.Start(milliseconds(1), &Record, &Sample));
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (i % 2 == 0) listener_.Stop();
  }
  // The last run is left going until it has called back at least once: where
  // threads start slowly (Wine), every earlier run may have been stopped first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (observed_.count == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  listener_.Stop();
  const int settled = observed_.count;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(observed_.count, settled);
  EXPECT_GT(settled, 0);
}

// A tick whose sample failed calls nothing; the ticks after it keep their
// times.
TEST_F(TelemetryListenerTest, FailedSampleSkipsItsCallbackOnly) {
  std::atomic<int> ticks{0};
  auto everyOtherFails = [&ticks](TemperatureTelemetry* t) {
    *t = TemperatureTelemetry{};
    return ++ticks % 2 == 0;
  };
  ASSERT_TRUE(listener_.Start(milliseconds(20), &Record, everyOtherFails));
  std::this_thread::sleep_for(milliseconds(410));
  listener_.Stop();
  // About 20 ticks; a tick that a loaded machine stalls past its successor's
  // deadline is skipped, as the listener means it, so fewer may come (the
  // cadence itself is KeepsItsCadenceWithoutDrift's to check), never more.
  EXPECT_GE(ticks, 10);
  EXPECT_LE(ticks, 22);
  EXPECT_EQ(observed_.count, ticks / 2);
}

// A sample that waits on a silent controller: Stop interrupts it and returns
// at once, and the interrupted sample calls nothing.
TEST_F(TelemetryListenerTest, StopInterruptsASampleThatWaits) {
  std::mutex mutex;
  std::condition_variable wake;
  bool interrupted = false;
  std::atomic<bool> sampling{false};
  auto waitsForInterrupt = [&](TemperatureTelemetry* t) {
    sampling = true;
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(10), [&] { return interrupted; });
    *t = TemperatureTelemetry{};
    return true;  // even a record that arrives now must not reach the callback
  };
  auto interrupt = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted = true;
    wake.notify_all();
  };
  ASSERT_TRUE(listener_.Start(milliseconds(100), &Record, waitsForInterrupt, interrupt));
  while (!sampling) std::this_thread::sleep_for(milliseconds(1));
  const Clock::time_point before = Clock::now();
  listener_.Stop();
  EXPECT_LT(Clock::now() - before, milliseconds(50));
  EXPECT_EQ(observed_.count, 0);
}

TEST(TelemetryListener, StopWithoutAListenerIsHarmless) {
  TelemetryListener listener;
  listener.Stop();
  listener.Stop();
  EXPECT_FALSE(listener.Running());
}

}  // namespace
}  // namespace calvion
