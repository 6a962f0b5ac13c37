// calvion.dll against a controller that answers wrongly or slowly on purpose
// (tests/servers/misbehaving_controller.py, one misbehaviour per mode), over
// Modbus TCP and with RTU frames over TCP and on a pseudo-terminal: no entry
// point succeeds on an answer it must not take, no callback delivers a value
// from one, every failure names its reason in the debug log, and every call
// returns within its bound however the bytes trickle in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/calvion/library_for_tests.h"
#include "controller_protocol/serial_line.h"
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

std::unique_ptr<testsupport::ServerProcess> StartMisbehaving(
    const std::string& mode, int from, const std::vector<std::string>& more = {}) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  std::vector<std::string> arguments = {MISBEHAVING_CONTROLLER, mode, "--from", std::to_string(from)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  std::string error;
  EXPECT_TRUE(server->Start(kPython, arguments, &error)) << error;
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

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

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
  ClientHandle Create(int port, const char* address = "127.0.0.1") {
    ClientHandle client = lib_.CreateClient(address, port, 1, kConnectMs, kResponseMs);
    clients_.push_back(client);
    return client;
  }
  size_t Records() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records.size();
  }
  // Waits, up to 5 s, for the listener's first record: on a loaded machine
  // its first tick may come after the calls that a test makes meanwhile.
  size_t RecordsOnceOneCame() {
    const Clock::time_point start = Clock::now();
    while (Records() == 0 && Clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return Records();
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
  EXPECT_GT(RecordsOnceOneCame(), 0u);
  lib_.StopTelemetryListener(client);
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
  ASSERT_GT(RecordsOnceOneCame(), 0u);
  lib_.StopTelemetryListener(client);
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

// ---------------------------------------------------------------------------
// RTU: the same server with RTU frames, over TCP and on a pseudo-terminal.

enum class RtuCarrier { Tcp, Pty };

constexpr int kBaud = 19200;
const protocol::SerialLine kLine{"", kBaud, {}};

// One transaction on a line ends within its quiet wait, the request's wire
// time and R.  The quiet wait is the silent interval on a quiet line; after
// a time-out, R of quiet; at most R past its gap.  Every call here fails at
// its first transaction or meets a time-out at most once, so it ends within
// 3R + the connect time-out (a reopen) + the silent intervals + the longest
// request's wire time (a page load, 245 bytes), plus room for a loaded
// machine.  Over TCP the same bound holds with room to spare.
const milliseconds kRtuBound =
    3 * milliseconds(kResponseMs) + kConnectMs * milliseconds(1) +
    std::chrono::duration_cast<milliseconds>(3 * protocol::SilentInterval(kLine) +
                                             protocol::WireTime(245, kLine)) +
    milliseconds(150);

struct RtuMode {
  const char* name;
  bool identityFails;  // as Mode
  bool readsFail;
  const char* reason;  // in the debug log of a failed call
};

void PrintTo(const RtuMode& mode, std::ostream* out) { *out << mode.name; }
void PrintTo(RtuCarrier carrier, std::ostream* out) {
  *out << (carrier == RtuCarrier::Tcp ? "RTU over TCP" : "RTU on a pseudo-terminal");
}

std::string LinkPath() {
  static std::atomic<int> next{0};
  return ::testing::TempDir() + "calvion-rtu-line-" + std::to_string(getpid()) + "-" +
         std::to_string(next++);
}

class RtuFixture : public Fixture {
 protected:
  // The server in mode on carrier; the client's address and port are then
  // address_ and port_.
  std::unique_ptr<testsupport::ServerProcess> Start(RtuCarrier carrier, const std::string& mode,
                                                    int from, std::vector<std::string> more = {}) {
    if (carrier == RtuCarrier::Pty) {
      address_ = LinkPath();
      more.insert(more.begin(), {"--pty", address_});
      port_ = kBaud;
    } else {
      more.insert(more.begin(), "--rtu");
    }
    auto server = StartMisbehaving(mode, from, more);
    if (carrier == RtuCarrier::Tcp) {
      address_ = "rtu:127.0.0.1";
      port_ = server->Port();
    }
    return server;
  }
  ClientHandle Client() { return Create(port_, address_.c_str()); }
  void TearDown() override {
    Fixture::TearDown();
    if (address_[0] == '/') std::remove(address_.c_str());
  }

  std::string address_ = "?";
  int port_ = 0;
};

class RtuMisbehaving
    : public RtuFixture,
      public ::testing::WithParamInterface<std::tuple<RtuCarrier, RtuMode>> {
 protected:
  RtuCarrier Carrier() const { return std::get<0>(GetParam()); }
  const RtuMode& TheMode() const { return std::get<1>(GetParam()); }
};

TEST_P(RtuMisbehaving, ConnectFailsInTime) {
  auto server = Start(Carrier(), TheMode().name, 1);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ::testing::internal::CaptureStderr();
  const int32_t connected = Bounded("Connect", kRtuBound, [&] { return lib_.Connect(client); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(connected, TheMode().identityFails ? 0 : 1) << log;
  if (TheMode().identityFails) {
    EXPECT_NE(log.find(TheMode().reason), std::string::npos) << TheMode().reason << "\n" << log;
  }
  EXPECT_EQ(Bounded("SetPointControl", kRtuBound, [&] { return lib_.SetPointControl(client, 50, 1); }),
            0);
}

TEST_P(RtuMisbehaving, EveryCallFailsInTimeForItsReasonAndNoCallbackRuns) {
  auto server = Start(Carrier(), TheMode().name, 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  ::testing::internal::CaptureStderr();
  const int32_t results[] = {
      Bounded("SetPointControl", kRtuBound, [&] { return lib_.SetPointControl(client, 50, 1); }),
      Bounded("ClearAllPages", kRtuBound, [&] { return lib_.ClearAllPages(client); }),
      Bounded("LoadProgram", kRtuBound,
              [&] { return lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2); }),
      Bounded("StartProgram", kRtuBound, [&] { return lib_.StartProgram(client, 1, 1); }),
      Bounded("Stop", kRtuBound, [&] { return lib_.Stop(client); })};
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (int32_t result : results) EXPECT_EQ(result, 0) << log;
  EXPECT_NE(log.find(TheMode().reason), std::string::npos) << TheMode().reason << "\n" << log;

  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  std::this_thread::sleep_for(milliseconds(4 * kResponseMs));
  EXPECT_EQ(Bounded("StopTelemetryListener", milliseconds(100),
                    [&] { return lib_.StopTelemetryListener(client); }),
            1);
  if (TheMode().readsFail) {
    EXPECT_EQ(Records(), 0u) << "a callback delivered values from an answer it must not take";
  } else {
    EXPECT_GT(Records(), 0u) << "the reads are answered properly";
  }
}

const RtuMode kRtuModes[] = {
    {"trickle", true, true, "timed out after"},
    {"bad-crc", true, true, ": bad CRC: received "},
    {"wrong-unit", true, true, ": answer for unit 7, asked unit 1"},
    {"late", true, true, ": timed out"},
    {"noise-first", true, true, ": answer for unit 0, asked unit 1"},
    {"truncated", true, true, "timed out after"},
    {"silence", true, true, ": timed out"},
    {"wrong-count", true, true, ": byte count "},
    {"echo-address", false, false, "write answer for address "},
    {"echo-count", false, false, "registers, sent "},
    {"unrequested", false, true, ": unasked-for bytes waiting before the request"},
    {"exception", true, true, ": exception 4"},
};

INSTANTIATE_TEST_SUITE_P(
    Modes, RtuMisbehaving,
    ::testing::Combine(::testing::Values(RtuCarrier::Tcp, RtuCarrier::Pty),
                       ::testing::ValuesIn(kRtuModes)),
    [](const ::testing::TestParamInfo<std::tuple<RtuCarrier, RtuMode>>& info) {
      std::string name = std::get<0>(info.param) == RtuCarrier::Tcp ? "tcp_" : "pty_";
      name += std::get<1>(info.param).name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

class RtuLine : public RtuFixture, public ::testing::WithParamInterface<RtuCarrier> {};

// The answer to a SetPointControl's write comes 400 ms after the request,
// past the client's deadline (R + the request's wire time).  It is never
// taken for the next call's answer: over TCP the connection it would land
// in was closed; on a line the next call waits until the line was quiet for
// R, which throws it away (and says so).  The next call then confirms its
// own set-point, which only its own answers can show.
TEST_P(RtuLine, LateAnswerIsNeverTakenAndTheNextCallSucceeds) {
  auto server = Start(GetParam(), "late-once", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  ::testing::internal::CaptureStderr();
  const int32_t late =
      Bounded("SetPointControl", kRtuBound, [&] { return lib_.SetPointControl(client, 55, 1); });
  const int32_t next =
      Bounded("SetPointControl", kRtuBound, [&] { return lib_.SetPointControl(client, 61, 0); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(late, 0);
  EXPECT_EQ(next, 1) << log;
  EXPECT_NE(log.find("write 4 registers at 201: timed out"), std::string::npos) << log;
  if (GetParam() == RtuCarrier::Pty) {
    EXPECT_NE(log.find("unasked-for bytes discarded before the call"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, RtuLine, ::testing::Values(RtuCarrier::Tcp, RtuCarrier::Pty),
                         [](const ::testing::TestParamInfo<RtuCarrier>& info) {
                           return std::string(info.param == RtuCarrier::Tcp ? "tcp" : "pty");
                         });

// The correct server: the harness itself lets every call and the listener
// succeed on both carriers, the listener sharing the line with the commands.
TEST_P(RtuLine, EveryCallSucceedsAgainstTheCorrectMode) {
  auto server = Start(GetParam(), "correct", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 5, &Keep), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lib_.SetPointControl(client, 50 + i, 1), 1);
    EXPECT_EQ(lib_.ClearAllPages(client), 1);
    EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 1);
    EXPECT_EQ(lib_.StartProgram(client, 1, 1), 1);
    EXPECT_EQ(lib_.Stop(client), 1);
  }
  EXPECT_GT(RecordsOnceOneCame(), 0u);
  lib_.StopTelemetryListener(client);
  EXPECT_EQ(lib_.SetPointControl(client, 42, 1), 1) << "the line outlives the listener";
}

// A silent controller: commands hold the line for R per transaction while
// the listener polls.  Wherever the listener is (waiting for its turn on the
// line, or in a transaction of its own), StopTelemetryListener returns at
// once, and the command goes on to its own time-out.
TEST_P(RtuLine, StopTelemetryListenerIsPromptWhileACommandHoldsTheLine) {
  auto server = Start(GetParam(), "silence", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(lib_.StartTelemetryListener(client, 5, &Keep), 1);
    std::thread command([&] {
      Bounded("SetPointControl", kRtuBound, [&] { return lib_.SetPointControl(client, 50, 1); });
    });
    std::this_thread::sleep_for(milliseconds(40 + 70 * round));
    EXPECT_EQ(Bounded("StopTelemetryListener", milliseconds(100),
                      [&] { return lib_.StopTelemetryListener(client); }),
              1)
        << "round " << round;
    command.join();
  }
  EXPECT_EQ(Records(), 0u);
}

// The trace shows an RTU frame as it shows an MBAP one: the unit id and the
// PDU, without the CRC.
TEST_P(RtuLine, TraceShowsTheUnitAndThePduAlone) {
  auto server = Start(GetParam(), "correct", 2);
  ASSERT_TRUE(server->Running());
  SetEnv("QIR_SDK_LOG", "trace");
  ClientHandle client = Client();
  ::testing::internal::CaptureStderr();
  const int32_t connected = lib_.Connect(client);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(connected, 1);
  EXPECT_NE(log.find("[calvion] link > unit 1: 03 00 00 00 02\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[calvion] link < unit 1: 03 04 43 56 00 01\n"), std::string::npos) << log;
}

class RtuHangUp : public RtuFixture {};

// The pseudo-terminal closes after the third answer (a SetPointControl's
// first read) and a new one takes its name: the call fails for the hang-up,
// the next call reopens the line (once, with the pseudo-terminal's parity
// fallback) and succeeds.
TEST_F(RtuHangUp, LineThatHungUpIsReopenedByTheNextCall) {
  auto server = Start(RtuCarrier::Pty, "correct", 2, {"--hang-up-after", "3"});
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  ::testing::internal::CaptureStderr();
  const int32_t across = lib_.SetPointControl(client, 50, 1);
  std::this_thread::sleep_for(milliseconds(300));  // the new terminal takes the name
  const int32_t after = lib_.SetPointControl(client, 51, 1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(across, 0) << log;
  EXPECT_NE(log.find("the line hung up"), std::string::npos) << log;
  EXPECT_EQ(after, 1) << log;
  EXPECT_NE(log.find("carries no parity (a pseudo-terminal)"), std::string::npos) << log;
}

}  // namespace
}  // namespace calvion
