// calvion.dll when the link misbehaves: a refused port, a server that
// accepts and never answers, a controller that stalls and resumes, one that
// drops its connections, one that refuses a page.  Times are measured around
// the entry points, with room for a loaded 2-core machine but well under the
// time-out (or its multiple, a retry) that a wrong library would wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/calvion/library_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"

namespace calvion {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kResponseMs = 300;
constexpr milliseconds kSlack(150);
// StopTelemetryListener returns within a few milliseconds by its contract.
constexpr milliseconds kStopBound(100);

std::mutex g_mutex;
std::vector<TemperatureTelemetry> g_records;
std::atomic<int> g_calls{0};

void Keep(const TemperatureTelemetry* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(*record);
  ++g_calls;
}

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

template <typename Call>
milliseconds Timed(Call call) {
  const Clock::time_point start = Clock::now();
  call();
  return Since(start);
}

class LinkFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLibrarySettings();
    ASSERT_NE(lib_.module, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_calls = 0;
  }
  void TearDown() override {
    for (ClientHandle client : clients_) lib_.DestroyClient(client);
  }

  ClientHandle Create(int port, int32_t connectMs = 1000, int32_t responseMs = kResponseMs) {
    ClientHandle client = lib_.CreateClient("127.0.0.1", port, 1, connectMs, responseMs);
    clients_.push_back(client);
    return client;
  }

  // Waits until the listener delivered n more records; false after 5 s.
  bool AwaitRecords(int n) {
    const int target = g_calls + n;
    const Clock::time_point start = Clock::now();
    while (g_calls < target) {
      if (Since(start) > milliseconds(5000)) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  TemperatureTelemetry LastRecord() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records.empty() ? TemperatureTelemetry{} : g_records.back();
  }

  const DeviceApi& lib_ = TheLibrary();
  std::vector<ClientHandle> clients_;
};

TEST_F(LinkFaults, RefusedPortFailsConnectAtOnce) {
  ClientHandle client = Create(testsupport::RefusedPort(), 2000, 2000);
  int32_t result = -1;
  const milliseconds took = Timed([&] { result = lib_.Connect(client); });
  EXPECT_EQ(result, 0);
  EXPECT_LT(took, milliseconds(500)) << "the refusal, not the 2000 ms connect time-out";
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 0) << "never connected";
}

TEST_F(LinkFaults, ServerThatNeverAnswersFailsConnectAfterTheResponseTimeOut) {
  testsupport::SilentListener silent;
  ClientHandle client = Create(silent.Port(), 400, kResponseMs);
  int32_t result = -1;
  const milliseconds took = Timed([&] { result = lib_.Connect(client); });
  EXPECT_EQ(result, 0);
  EXPECT_GE(took, milliseconds(kResponseMs - 20)) << "the connect itself succeeds";
  EXPECT_LT(took, milliseconds(400 + kResponseMs) + kSlack);
}

// The controller stops (SIGSTOP) while the listener polls and the program
// calls; then it resumes and answers everything queued meanwhile.
TEST_F(LinkFaults, StalledLinkFailsCallsInTimeAndRecoversWithoutStaleAnswers) {
  auto server = StartControllerSim({"--speed", "100"});
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  ASSERT_EQ(lib_.SetPointControl(client, 40, 1), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  ASSERT_TRUE(AwaitRecords(3));

  // The listener's next poll, due within its 20 ms interval, now waits for
  // an answer for R: stopped 60 ms after the stall it still has most of R
  // to wait, which Stop must cut short.
  server->Pause();
  std::this_thread::sleep_for(milliseconds(60));
  const milliseconds stopTook = Timed([&] { lib_.StopTelemetryListener(client); });
  EXPECT_LT(stopTook, kStopBound);
  const int atStop = g_calls;
  for (int i = 0; i < 2; ++i) {
    int32_t result = -1;
    const milliseconds took = Timed([&] { result = lib_.SetPointControl(client, 60 + i, 1); });
    EXPECT_EQ(result, 0) << "call " << i;
    EXPECT_LT(took, milliseconds(2 * kResponseMs) + kSlack) << "call " << i;
  }

  server->Resume();
  std::this_thread::sleep_for(milliseconds(100));  // the late answers arrive now
  EXPECT_EQ(g_calls, atStop) << "a callback ran after StopTelemetryListener returned";

  // Every call is answered by the answer to its own request: a late answer
  // to a SetPoint of 60 or 61 would not confirm 75, nor show in telemetry.
  ASSERT_EQ(lib_.SetPointControl(client, 75, 1), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  ASSERT_TRUE(AwaitRecords(3));
  lib_.StopTelemetryListener(client);
  const TemperatureTelemetry last = LastRecord();
  EXPECT_EQ(last.has_sv, 1);
  EXPECT_EQ(last.sv, 75);
  EXPECT_EQ(last.auto_manual, 1);
}

// Each connection is closed after a few answers: calls and polls meet a
// connection that was dropped since the last one, and reconnect.  (A write
// that crosses the drop on the wire fails: it may have run, and is never
// sent twice.)
TEST_F(LinkFaults, DroppedConnectionsAreReopened) {
  auto server = StartControllerSim({"--speed", "100", "--drop-after", "4"});
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lib_.SetPointControl(client, 30 + i, 1), 1) << "call " << i;
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_EQ(lib_.StartTelemetryListener(client, 10, &Keep), 1);
  EXPECT_TRUE(AwaitRecords(20)) << "the listener did not come back";
  lib_.StopTelemetryListener(client);
}

// The controller goes away while the listener runs and comes back on the same
// port: the listener delivers nothing meanwhile, keeps going, and resumes.
TEST_F(LinkFaults, ListenerComesBackAfterTheControllerRestarts) {
  auto server = StartControllerSim({"--speed", "100"});
  ASSERT_TRUE(server->Running());
  const int port = server->Port();
  ClientHandle client = Create(port);
  ASSERT_EQ(lib_.Connect(client), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  ASSERT_TRUE(AwaitRecords(2));

  server->Kill();
  std::this_thread::sleep_for(milliseconds(100));
  const int whileDown = g_calls;
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(g_calls, whileDown) << "records while no controller answers";

  testsupport::ServerProcess again;
  std::string error;
  ASSERT_TRUE(again.Start(CONTROLLER_SIM_PROGRAM,
                          {"--listen", "127.0.0.1:" + std::to_string(port), "--speed", "100"},
                          &error))
      << error;
  EXPECT_TRUE(AwaitRecords(3)) << "the listener did not reconnect";
  lib_.StopTelemetryListener(client);
  EXPECT_EQ(lib_.SetPointControl(client, 45, 1), 1) << "the command connection reconnects too";
}

TEST_F(LinkFaults, PageTheControllerRefusesFailsAndChangesNothing) {
  auto server = StartControllerSim({"--exception", "1000:3"});
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  ASSERT_EQ(lib_.ClearAllPages(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 0);
  EXPECT_EQ(lib_.StartProgram(client, 1, 1), 0) << "page 1 is still empty";
  EXPECT_EQ(lib_.ClearAllPages(client), 1) << "the connection outlives an exception";
}

}  // namespace
}  // namespace calvion
