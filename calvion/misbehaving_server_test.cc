// calvion.dll against a controller that answers wrongly or slowly on purpose
// (tests/servers/misbehaving_controller.py, one misbehaviour per mode): no
// entry point succeeds on an answer it must not take, no callback delivers
// a value from one, and every call returns within three response time-outs
// (connect time-out included), however the bytes trickle in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calvion/library_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"

namespace calvion {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kResponseMs = 300;
constexpr int kConnectMs = 300;
// Generous: one transaction's R, a reconnect's connect + R, and a loaded
// machine all fit under it; a time-out per byte does not.
constexpr milliseconds kBound(3 * kResponseMs + kConnectMs);

std::mutex g_mutex;
std::vector<TemperatureTelemetry> g_records;

void Keep(const TemperatureTelemetry* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(*record);
}

std::unique_ptr<testsupport::ServerProcess> StartMisbehaving(const std::string& mode, int from) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  std::string error;
  EXPECT_TRUE(server->Start(kPython, {MISBEHAVING_CONTROLLER, mode, "--from", std::to_string(from)},
                            &error))
      << error;
  return server;
}

// Runs call, checks that it took at most bound, and returns its result.
template <typename Call>
int32_t Bounded(const char* name, milliseconds bound, Call call) {
  const Clock::time_point start = Clock::now();
  const int32_t result = call();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_LE(took, bound) << name << " took " << took.count() << " ms";
  return result;
}

struct Mode {
  const char* name;
  bool identityFails;  // the identity read meets the fault too (--from 1)
  bool readsFail;      // a poll's reads meet the fault: the listener delivers nothing
};

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLibrarySettings();
    SetEnv("QIR_SDK_LOG", "debug");  // the failures' one-line reasons, in the test's output
    ASSERT_NE(lib_.module, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
  }
  void TearDown() override {
    for (ClientHandle client : clients_) lib_.DestroyClient(client);
    ClearLibrarySettings();
  }
  ClientHandle Create(int port) {
    ClientHandle client = lib_.CreateClient("127.0.0.1", port, 1, kConnectMs, kResponseMs);
    clients_.push_back(client);
    return client;
  }
  size_t Records() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records.size();
  }

  const DeviceApi& lib_ = TheLibrary();
  std::vector<ClientHandle> clients_;
};

class Misbehaving : public Fixture, public ::testing::WithParamInterface<Mode> {};

// The misbehaviour from the identity read on: Connect returns within
// connect + R, and fails unless the identity answer itself was proper (an
// answer sent twice, or one followed by an unrequested frame, shows only at
// the next transaction).
TEST_P(Misbehaving, ConnectFailsInTime) {
  auto server = StartMisbehaving(GetParam().name, 1);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  EXPECT_EQ(Bounded("Connect", milliseconds(kConnectMs + kResponseMs + 150),
                    [&] { return lib_.Connect(client); }),
            GetParam().identityFails ? 0 : 1);
  EXPECT_EQ(Bounded("SetPointControl", kBound, [&] { return lib_.SetPointControl(client, 50, 1); }),
            0);
}

// The identity read is answered properly, every later request is not: each
// call fails in time and the listener delivers nothing.
TEST_P(Misbehaving, EveryCallFailsInTimeAndNoCallbackRuns) {
  auto server = StartMisbehaving(GetParam().name, 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(Bounded("SetPointControl", kBound, [&] { return lib_.SetPointControl(client, 50, 1); }), 0);
  EXPECT_EQ(Bounded("ClearAllPages", kBound, [&] { return lib_.ClearAllPages(client); }), 0);
  EXPECT_EQ(Bounded("LoadProgram", kBound,
                    [&] { return lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2); }),
            0);
  EXPECT_EQ(Bounded("StartProgram", kBound, [&] { return lib_.StartProgram(client, 1, 1); }), 0);
  EXPECT_EQ(Bounded("Stop", kBound, [&] { return lib_.Stop(client); }), 0);

  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  std::this_thread::sleep_for(milliseconds(4 * kResponseMs));
  EXPECT_EQ(Bounded("StopTelemetryListener", milliseconds(100),
                    [&] { return lib_.StopTelemetryListener(client); }),
            1);
  if (GetParam().readsFail) {
    EXPECT_EQ(Records(), 0u) << "a callback delivered values from an answer it must not take";
  } else {
    EXPECT_GT(Records(), 0u) << "the reads are answered properly";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Misbehaving,
    ::testing::Values(Mode{"trickle", true, true}, Mode{"wrong-unit", true, true},
                      Mode{"wrong-transaction", true, true}, Mode{"protocol-1", true, true},
                      Mode{"length-0", true, true}, Mode{"length-2", true, true},
                      Mode{"length-65535", true, true}, Mode{"length-plus-10", true, true},
                      Mode{"echo-address", false, false}, Mode{"echo-count", false, false},
                      Mode{"unrequested", false, true}, Mode{"half-silence", true, true},
                      Mode{"half-close", true, true}, Mode{"twice", false, true},
                      Mode{"junk-first", true, true}, Mode{"huge", true, true},
                      Mode{"exception", true, true}),
    [](const ::testing::TestParamInfo<Mode>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

class StrayFrames : public Fixture {};

// The answer to a command's write comes with a frame nobody asked for behind
// it, carrying 0: the value the command's confirming read would accept (not
// running, no page loaded).  So only the look for waiting bytes before that
// read can refuse it, and the log names it as the reason.
TEST_F(StrayFrames, AreRefusedBeforeTheNextRequestForThatReason) {
  auto server = StartMisbehaving("unrequested", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  ::testing::internal::CaptureStderr();
  const int32_t stop = lib_.Stop(client);
  const int32_t clear = lib_.ClearAllPages(client);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(clear, 0);
  for (int reg : {23, 206}) {
    const std::string reason = "read 1 registers at " + std::to_string(reg) +
                               ": unasked-for bytes waiting before the request";
    EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
  }
}

class ProperAnswers : public Fixture {};

// The same server without a fault: the harness itself lets calls succeed.
TEST_F(ProperAnswers, EveryCallSucceedsAgainstTheCorrectMode) {
  auto server = StartMisbehaving("correct", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 1);
  EXPECT_EQ(lib_.ClearAllPages(client), 1);
  EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 1);
  EXPECT_EQ(lib_.StartProgram(client, 1, 1), 1);
  EXPECT_EQ(lib_.Stop(client), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  std::this_thread::sleep_for(milliseconds(200));
  lib_.StopTelemetryListener(client);
  EXPECT_GT(Records(), 0u);
}

// A controller that stores a page other than it was sent: LoadProgram's
// read-back says so; the other calls are unaffected.
TEST_F(ProperAnswers, PageStoredWronglyFailsLoadProgram) {
  auto server = StartMisbehaving("readback", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(lib_.ClearAllPages(client), 1);
  EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 0);
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 1);
}

// NaN, infinities and 0xFFFF indices reach the record as the wire held them.
TEST_F(ProperAnswers, ValuesAreDeliveredAsTheWireHeldThem) {
  auto server = StartMisbehaving("nan", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Create(server->Port());
  ASSERT_EQ(lib_.Connect(client), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  const Clock::time_point start = Clock::now();
  while (Records() == 0 && Clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  lib_.StopTelemetryListener(client);
  ASSERT_GT(Records(), 0u);
  std::lock_guard<std::mutex> lock(g_mutex);
  const TemperatureTelemetry& t = g_records.front();
  EXPECT_TRUE(std::isnan(t.pv));
  EXPECT_EQ(t.pv2, INFINITY);
  EXPECT_EQ(t.sensor, -INFINITY);
  EXPECT_TRUE(std::isnan(t.phase_current_a));
  EXPECT_EQ(t.has_segment_index, 1);
  EXPECT_EQ(t.segment_index, 0xFFFF);
  EXPECT_EQ(t.current_page, 0xFFFF);
  EXPECT_EQ(t.program_number, 0xFFFF);
}

}  // namespace
}  // namespace calvion
