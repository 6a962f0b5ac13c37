// Drives the built calvion.dll through its exported entry points, loaded at
// run time as the program loads it, against controller-sim with its clock
// 1000 times faster than the wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/calvion/library_for_tests.h"
#include "controller_protocol/register_map.h"
#include "tests/support/demo_pages_for_tests.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace testing_support;
using Library = DeviceApi;

// What the listener delivered, copied during the callback (the record is
// the library's only while the call lasts).
struct Received {
  std::mutex mutex;
  std::vector<TemperatureTelemetry> samples;
  Clock::time_point firstAt;  // when the first sample came
  std::atomic<int> count{0};
  std::atomic<int> actOnCall{0};
  std::atomic<bool> destroyInstead{false};
  std::atomic<bool> acted{false};  // the callback of actOnCall stopped or destroyed
  ClientHandle client = nullptr;
  const Library* library = nullptr;
};
Received* g_received = nullptr;

void Collect(const TemperatureTelemetry* telemetry) {
  Received& r = *g_received;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.samples.empty()) r.firstAt = Clock::now();
    r.samples.push_back(*telemetry);
  }
  const int n = ++r.count;
  if (n == r.actOnCall) {
    if (r.destroyInstead) {
      r.library->DestroyClient(r.client);
    } else {
      r.library->StopTelemetryListener(r.client);
    }
    r.acted = true;
  }
}

// Waits up to 10 s for done(); returns done().  For what a loaded machine may
// delay but must come.
template <typename Done>
bool Await(Done done) {
  const Clock::time_point start = Clock::now();
  while (!done() && Clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return done();
}

// Ticks at these intervals would show within this time after the last one.
constexpr milliseconds kQuietWindow(100);

class EntryPoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = StartControllerSim({"--speed", "1000"}).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ClearLibrarySettings();
    ASSERT_NE(lib_.module, nullptr) << "cannot load " << CALVION_LIBRARY_PATH;
    ASSERT_TRUE(server_->Running());
    port_ = server_->Port();
    received_.library = &lib_;
    g_received = &received_;
  }
  void TearDown() override {
    for (ClientHandle client : clients_) lib_.DestroyClient(client);
    g_received = nullptr;
  }

  ClientHandle Connected() {
    ClientHandle client = lib_.CreateClient("127.0.0.1", port_, 1, 1000, 1000);
    clients_.push_back(client);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(lib_.Connect(client), 1);
    return client;
  }

  std::vector<TemperatureTelemetry> Samples() {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return received_.samples;
  }

  static testsupport::ServerProcess* server_;
  const Library& lib_ = TheLibrary();
  int port_ = 0;
  Received received_;
  std::vector<ClientHandle> clients_;
};

testsupport::ServerProcess* EntryPoints::server_ = nullptr;

TEST_F(EntryPoints, HandlesTheLibraryDidNotMakeOrAlreadyFreedFail) {
  ClientHandle freed = lib_.CreateClient("127.0.0.1", 502, 1, 1000, 1000);
  ASSERT_NE(freed, nullptr);
  lib_.DestroyClient(freed);
  std::vector<TemperatureProgramCommand> page = testpages::MainPage();

  // Never dereferenced: the library only looks the value up.
  for (ClientHandle bad : {freed, reinterpret_cast<ClientHandle>(0x7fffdeadbeef),
                           static_cast<ClientHandle>(nullptr)}) {
    EXPECT_EQ(lib_.Connect(bad), 0);
    EXPECT_EQ(lib_.Disconnect(bad), 0);
    EXPECT_EQ(lib_.SetPointControl(bad, 50, 1), 0);
    EXPECT_EQ(lib_.LoadProgram(bad, page.data(), 8, 1, 1, 1, 2), 0);
    EXPECT_EQ(lib_.StartProgram(bad, 1, 1), 0);
    EXPECT_EQ(lib_.Stop(bad), 0);
    EXPECT_EQ(lib_.StartTelemetryListener(bad, 1000, &Collect), 0);
    EXPECT_EQ(lib_.StopTelemetryListener(bad), 0);
    EXPECT_EQ(lib_.ClearAllPages(bad), 0);
    lib_.DestroyClient(bad);
  }
}

struct TargetCase {
  const char* ip;
  int32_t port;  // 0: controller-sim's
  int slave;     // passed as its low 8 bits, as the program does
  int32_t connectMs;
  int32_t responseMs;
  int32_t expected;
};

// Only the loopback address is ever well-formed here: nothing may connect
// anywhere else.
TEST_F(EntryPoints, ConnectAcceptsOnlyAWellFormedTargetThatAnswers) {
  const TargetCase cases[] = {
      {"127.0.0.1", 0, 1, 1000, 1000, 1},
      {"127.0.0.1", 0, 2, 1000, 200, 0},    // another unit id: no answer
      {"127.0.0.1", 0, 257, 1000, 200, 1},  // 257 arrives as 1
      {"127.0.0.1", 65536, 1, 1000, 1000, 0}, {"127.0.0.1", -502, 1, 1000, 1000, 0},
      {"127.0.0.1", 0, 0, 1000, 1000, 0},     {"127.0.0.1", 0, 248, 1000, 1000, 0},
      {"127.0.0.1", 0, 1, 0, 1000, 0},        {"127.0.0.1", 0, 1, 1000, -1, 0},
      {"256.0.0.1", 502, 1, 1000, 1000, 0},   {"127.0.0", 502, 1, 1000, 1000, 0},
      {"127.0.0.1.5", 502, 1, 1000, 1000, 0}, {"127.0.0.01", 502, 1, 1000, 1000, 0},
      {" 127.0.0.1", 502, 1, 1000, 1000, 0},  {"127.0.0.1 ", 502, 1, 1000, 1000, 0},
      {"localhost", 502, 1, 1000, 1000, 0},   {"", 502, 1, 1000, 1000, 0},
      {"1..2.3", 502, 1, 1000, 1000, 0},      {"1.2.3.4x", 502, 1, 1000, 1000, 0},
  };
  for (const TargetCase& c : cases) {
    ClientHandle client = lib_.CreateClient(c.ip, c.port == 0 ? port_ : c.port,
                                            static_cast<uint8_t>(c.slave), c.connectMs,
                                            c.responseMs);
    ASSERT_NE(client, nullptr) << "creating never checks the target";
    EXPECT_EQ(lib_.Connect(client), c.expected) << c.ip << ":" << c.port << " slave " << c.slave;
    lib_.DestroyClient(client);
  }
  ClientHandle noAddress = lib_.CreateClient(nullptr, 502, 1, 1000, 1000);
  EXPECT_EQ(lib_.Connect(noAddress), 0);
  lib_.DestroyClient(noAddress);
}

// A malformed address, a framing nobody knows, a baud rate or a port out of
// its range: Connect fails before it opens anything, and the debug log holds
// exactly one line for it, which names the fault.
TEST_F(EntryPoints, ConnectRefusesAMalformedTransportWithOneLineNamingIt) {
  struct Case {
    const char* address;
    int32_t port;
    const char* reason;
  };
  const Case cases[] = {
      {"plc 7", 502,
       "address \"plc 7\" is no host name, IP address, rtu: address or serial device "
       "(an absolute path)"},
      {"dev/ttyUSB0", 9600,
       "address \"dev/ttyUSB0\" is no host name, IP address, rtu: address or serial "
       "device (an absolute path)"},
      {"COM3", 9600,
       "address \"COM3\" is no host name, IP address, rtu: address or serial device (an "
       "absolute path)"},
      {"rtu:plc_7", 502, "address \"rtu:plc_7\": \"plc_7\" is no host name or IP address"},
      {"[127.0.0.1]", 502,
       "address \"[127.0.0.1]\" is no host name, IP address, rtu: address or serial device "
       "(an absolute path)"},
      {"/dev/ttyUSB0,7E1", 9600,
       "address \"/dev/ttyUSB0,7E1\": framing \"7E1\" is none of 8E1, 8O1, 8N2, 8N1"},
      {"/dev/ttyUSB0", 1199, "baud rate 1199 outside 1200..115200"},
      {"/dev/ttyUSB0,8N1", 115201, "baud rate 115201 outside 1200..115200"},
      {"rtu:127.0.0.1", 0, "port outside 1..65535"},
  };
  SetEnv("QIR_SDK_LOG", "debug");
  for (const Case& c : cases) {
    ClientHandle client = lib_.CreateClient(c.address, c.port, 1, 1000, 1000);
    clients_.push_back(client);
    ::testing::internal::CaptureStderr();
    const int32_t connected = lib_.Connect(client);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(connected, 0) << c.address;
    const std::string line = "[calvion] Connect(client=" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(client)) + ") -> 0 (" +
                             c.reason + ")\n";
    EXPECT_EQ(log, line) << c.address;
  }
  ClearLibrarySettings();
}

// A name that does not resolve (RFC 6761: .invalid never does) fails
// Connect within its time-out, whether the resolver fails at once or waits
// for a name server first, and the log names the host and the resolver's
// reason.
TEST_F(EntryPoints, ConnectByANameThatDoesNotResolveLogsTheResolversReason) {
  SetEnv("QIR_SDK_LOG", "debug");
  ClientHandle client = lib_.CreateClient("plc-7.invalid", 502, 1, 1500, 1000);
  clients_.push_back(client);
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const int32_t connected = lib_.Connect(client);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ClearLibrarySettings();
  EXPECT_EQ(connected, 0);
  EXPECT_LT(ms, 1500 + 500);
  const std::string reason = "connect to plc-7.invalid:502: cannot resolve: ";
  EXPECT_NE(log.find("[calvion] link " + reason), std::string::npos) << log;
  EXPECT_NE(log.find(") -> 0 (" + reason), std::string::npos) << log;
}

TEST_F(EntryPoints, CommandsWaitForAConnectionWhileReleaseCallsAreHarmless) {
  ClientHandle client = lib_.CreateClient("127.0.0.1", port_, 1, 1000, 1000);
  clients_.push_back(client);
  std::vector<TemperatureProgramCommand> page = testpages::MainPage();
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 0);
  EXPECT_EQ(lib_.ClearAllPages(client), 0);
  EXPECT_EQ(lib_.LoadProgram(client, page.data(), 8, 1, 1, 1, 2), 0);
  EXPECT_EQ(lib_.StartProgram(client, 1, 1), 0);
  EXPECT_EQ(lib_.Stop(client), 0);
  EXPECT_EQ(lib_.StartTelemetryListener(client, 1000, &Collect), 0);
  EXPECT_EQ(lib_.StopTelemetryListener(client), 1);
  EXPECT_EQ(lib_.Disconnect(client), 1);

  ASSERT_EQ(lib_.Connect(client), 1);
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 1);
  lib_.Disconnect(client);
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 0) << "disconnected again";
}

TEST_F(EntryPoints, StartingAnEmptyPageFailsAndAFailedLoadKeepsThePage) {
  ClientHandle client = Connected();
  ASSERT_EQ(lib_.ClearAllPages(client), 1);
  EXPECT_EQ(lib_.StartProgram(client, 1, 1), 0);
  std::vector<TemperatureProgramCommand> page = testpages::MainPage();
  page[5].call_program = 11;
  EXPECT_EQ(lib_.LoadProgram(client, page.data(), 8, 1, 1, 1, 2), 0);
  EXPECT_EQ(lib_.StartProgram(client, 1, 1), 0) << "the refused load wrote nothing";
  EXPECT_EQ(lib_.LoadProgram(client, nullptr, 8, 1, 1, 1, 2), 0);
}

// The script's calls in the script's order, with simulated time at 1000x:
// the whole main page with its three sub-page passes runs in under 3 s.
TEST_F(EntryPoints, RunsTheDemoProgramToItsEndWithTelemetry) {
  ClientHandle client = Connected();
  ASSERT_EQ(lib_.SetPointControl(client, 50, 1), 1);
  std::this_thread::sleep_for(milliseconds(1000));  // 1000 s at the set-point
  ASSERT_EQ(lib_.ClearAllPages(client), 1);
  std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  std::vector<TemperatureProgramCommand> sub = testpages::SubPage();
  ASSERT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 1);
  ASSERT_EQ(lib_.LoadProgram(client, sub.data(), 4, 2, 1, 0, 2), 1);
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(lib_.StartProgram(client, 1, 1), 1);
  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Collect), 1);
  const bool ended = Await([&] {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return !received_.samples.empty() &&
           (received_.samples.back().status_register & protocol::kStatusProgramEnded) != 0;
  });
  lib_.StopTelemetryListener(client);
  EXPECT_EQ(lib_.Stop(client), 1);
  ASSERT_TRUE(ended) << "no sample showed the program's end within 10 s";

  const std::vector<TemperatureTelemetry> samples = Samples();
  ASSERT_GT(samples.size(), 50u);
  // From PV 50 the whole program takes 2315 s; the first sample shows what
  // is left of it when it came, a simulated second per millisecond after the
  // start (30 s of room for the simulation's steps).
  const TemperatureTelemetry& first = samples.front();
  const auto firstAfter =
      std::chrono::duration_cast<milliseconds>(received_.firstAt - started).count();
  EXPECT_EQ(first.has_remaining_seconds, 1);
  EXPECT_LE(first.remaining_seconds, 2315);
  EXPECT_GE(first.remaining_seconds, 2315 - firstAfter - 30) << "first sample " << firstAfter
                                                             << " ms after the start";

  int32_t lastRemaining = first.remaining_seconds;
  int32_t subCycles = 0;
  int32_t maxMainSegment = 0;
  for (const TemperatureTelemetry& s : samples) {
    EXPECT_LE(s.remaining_seconds, lastRemaining);
    lastRemaining = s.remaining_seconds;
    if (s.current_page == 2) subCycles = std::max(subCycles, s.cycle);
    if (s.current_page == 1) maxMainSegment = std::max(maxMainSegment, s.segment_index);
  }
  EXPECT_EQ(subCycles, 3);
  EXPECT_EQ(maxMainSegment, 7);
  const TemperatureTelemetry& last = samples.back();
  EXPECT_EQ(last.remaining_seconds, 0);
  EXPECT_EQ(last.status_register & protocol::kStatusProgramEnded, protocol::kStatusProgramEnded);
  EXPECT_EQ(last.sv, 25);
}

TEST_F(EntryPoints, NoCallbackRunsOnceDestroyClientReturns) {
  ClientHandle client = Connected();
  ASSERT_EQ(lib_.StartTelemetryListener(client, 5, &Collect), 1);
  ASSERT_TRUE(Await([&] { return received_.count > 0; })) << "no callback within 10 s";
  lib_.DestroyClient(client);
  clients_.clear();
  const int afterDestroy = received_.count;
  std::this_thread::sleep_for(kQuietWindow);
  EXPECT_EQ(received_.count, afterDestroy);
}

TEST_F(EntryPoints, ListenerCanBeStoppedFromInsideItsCallbackAndStartedAgain) {
  ClientHandle client = Connected();
  received_.client = client;
  received_.actOnCall = 2;
  ASSERT_EQ(lib_.StartTelemetryListener(client, 10, &Collect), 1);
  ASSERT_TRUE(Await([&] { return received_.acted.load(); })) << "no second callback within 10 s";
  std::this_thread::sleep_for(kQuietWindow);
  EXPECT_EQ(received_.count, 2);

  received_.actOnCall = 0;
  ASSERT_EQ(lib_.StartTelemetryListener(client, 10, &Collect), 1);
  EXPECT_TRUE(Await([&] { return received_.count > 3; })) << "the listener did not start again";
  lib_.StopTelemetryListener(client);
  lib_.StopTelemetryListener(client);
}

TEST_F(EntryPoints, ClientCanBeReleasedFromInsideItsCallback) {
  ClientHandle client = lib_.CreateClient("127.0.0.1", port_, 1, 1000, 1000);
  ASSERT_EQ(lib_.Connect(client), 1);
  received_.client = client;
  received_.destroyInstead = true;
  received_.actOnCall = 2;
  ASSERT_EQ(lib_.StartTelemetryListener(client, 10, &Collect), 1);
  ASSERT_TRUE(Await([&] { return received_.acted.load(); })) << "no second callback within 10 s";
  std::this_thread::sleep_for(kQuietWindow);
  EXPECT_EQ(received_.count, 2);
  EXPECT_EQ(lib_.Connect(client), 0) << "the handle is gone";
}

TEST_F(EntryPoints, SimulatedFailuresHitOnlyTheNamedEntryPoints) {
  SetEnv("QIR_SDK_SIM_FAIL", "LoadProgram,StartTelemetryListener");
  ClientHandle client = Connected();
  std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 1);
  EXPECT_EQ(lib_.ClearAllPages(client), 1);
  EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 0);
  EXPECT_EQ(lib_.StartTelemetryListener(client, 1000, &Collect), 0);

  SetEnv("QIR_SDK_SIM_FAIL", "CreateClient");
  EXPECT_EQ(lib_.CreateClient("127.0.0.1", port_, 1, 1000, 1000), nullptr);
  SetEnv("QIR_SDK_SIM_FAIL", "Connect");
  ClientHandle refused = lib_.CreateClient("127.0.0.1", port_, 1, 1000, 1000);
  clients_.push_back(refused);
  EXPECT_EQ(lib_.Connect(refused), 0);
  EXPECT_EQ(lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2), 0)
      << "a client keeps the settings it was created with";
}

// The binding that the program, these tests and the benches share, with
// one name hidden: it stops at the first name the library lacks and names
// it, having bound the ones before, and asks for no name after it (the
// program reports that one and unloads).
const char* g_hidden = "";
std::vector<std::string> g_asked;

void* LookupHiding(platform::ModuleHandle module, const char* name) {
  g_asked.push_back(name);
  return std::string(name) == g_hidden ? nullptr : platform::ModuleSymbol(module, name);
}

TEST(EntryPointBinding, StopsAtTheFirstNameTheLibraryLacksAndAsksForNoneAfterIt) {
  ASSERT_NE(TheLibrary().module, nullptr);
  for (const char* hidden : {"CreateClient", "Stop", "ClearAllPages"}) {
    SCOPED_TRACE(hidden);
    g_hidden = hidden;
    g_asked.clear();
    DeviceApi api;
    api.module = TheLibrary().module;
    EXPECT_STREQ(BindEntryPoints(api, LookupHiding), hidden);
    std::vector<std::string> upToHidden;
    for (const char* name : kEntryPointNames) {
      upToHidden.push_back(name);
      if (upToHidden.back() == hidden) break;
    }
    EXPECT_EQ(g_asked, upToHidden);
  }
  DeviceApi api;
  api.module = TheLibrary().module;
  g_hidden = "Stop";
  BindEntryPoints(api, LookupHiding);
  EXPECT_EQ(api.StartProgram, TheLibrary().StartProgram) << "bound before the hidden one";
  EXPECT_EQ(api.Stop, nullptr);
  EXPECT_EQ(api.StartTelemetryListener, nullptr) << "after the hidden one: untouched";
}

}  // namespace
}  // namespace calvion
