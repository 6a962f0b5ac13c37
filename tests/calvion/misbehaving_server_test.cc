// calvion.dll against a controller that answers wrongly or slowly on purpose
// (tests/servers/misbehaving_controller.py, one misbehaviour per mode), on
// each carrier a client may name: Modbus TCP (MBAP frames), RTU frames over
// TCP and RTU on a pseudo-terminal.  No entry point succeeds on an answer it
// must not take, no callback delivers a value from one, every failure names
// its reason in the debug log, and every call returns within its bound
// however the bytes trickle in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <sstream>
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

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kResponseMs = 300;
constexpr int kConnectMs = 300;
constexpr int kBaud = 19200;  // 8E1, the address giving no format

// Room for a loaded 2-core machine (another build beside the tests) on top
// of what the library may take by its contract.
constexpr milliseconds kSlack(200);
// StopTelemetryListener returns within a few milliseconds by its contract;
// a wait for the poll's time-out would take up to R.
constexpr milliseconds kStopBound(100);

enum class Carrier { Mbap, RtuOverTcp, Pty };

const char* NameOf(Carrier carrier) {
  switch (carrier) {
    case Carrier::Mbap: return "mbap";
    case Carrier::RtuOverTcp: return "rtu_over_tcp";
    case Carrier::Pty: return "pty";
  }
  return "?";
}
void PrintTo(Carrier carrier, std::ostream* out) { *out << NameOf(carrier); }

// What a line adds to a call: the quiet waits (the silent interval on a
// quiet line) and the request's wire time, the longest request's (a page
// load, 245 bytes) for every call.  At 19200 baud 8E1 a character is 11
// bits: three silent intervals of 2.005 ms and 245 characters of 0.573 ms,
// 146.4 ms.  Written out, not asked of the library's own arithmetic.  RTU
// over TCP gets the same room.
milliseconds LineTime(Carrier carrier) {
  return carrier == Carrier::Mbap ? milliseconds(0) : milliseconds(147);
}

// Connect: the connection (or the line's opening) and the identity read.
milliseconds ConnectBound(Carrier carrier) {
  return milliseconds(kConnectMs + kResponseMs) + LineTime(carrier) + kSlack;
}

// A call fails at its first transaction or meets a time-out at most once,
// so it ends within a reopen's connect time-out and 3R: one R for the
// transaction and, on a line, up to 2R of quiet after a time-out.  A
// time-out per byte, or a retry, does not fit.
milliseconds CallBound(Carrier carrier) {
  return milliseconds(kConnectMs + 3 * kResponseMs) + LineTime(carrier) + kSlack;
}

std::mutex g_mutex;
std::vector<TemperatureTelemetry> g_records;

void Keep(const TemperatureTelemetry* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(*record);
}

// One entry point's call: its result, how long it took, and the debug log
// it wrote meanwhile.
struct Call {
  int32_t result;
  milliseconds took;
  std::string log;
};

template <typename Fn>
Call Timed(Fn fn) {
  ::testing::internal::CaptureStderr();
  const Clock::time_point start = Clock::now();
  const int32_t result = fn();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return {result, took, ::testing::internal::GetCapturedStderr()};
}

// The first line of log that holds every one of parts; empty when none does.
std::string LineWith(const std::string& log, const std::vector<std::string>& parts) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return line;
  }
  return {};
}

// The call of the entry point name failed, and the line the debug log
// writes for its result names reason.
bool FailedFor(const Call& call, const std::string& name, const std::string& reason) {
  return call.result == 0 &&
         !LineWith(call.log, {"[calvion] " + name + "(", ") -> 0 (", reason}).empty();
}

// The call of the entry point name failed for reason within bound.
void ExpectFailedFor(const Call& call, const std::string& name, const std::string& reason,
                     milliseconds bound) {
  EXPECT_TRUE(FailedFor(call, name, reason))
      << name << " did not fail for \"" << reason << "\":\n" << call.log;
  EXPECT_LE(call.took, bound) << name << " took " << call.took.count() << " ms";
}

std::string LinkPath() {
  static std::atomic<int> next{0};
  return ::testing::TempDir() + "calvion-rtu-line-" + std::to_string(getpid()) + "-" +
         std::to_string(next++);
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLibrarySettings();
    SetEnv("QIR_SDK_LOG", "debug");  // the failures' one-line reasons
    ASSERT_NE(lib_.module, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
  }
  void TearDown() override {
    for (ClientHandle client : clients_) lib_.DestroyClient(client);
    ClearLibrarySettings();
    if (address_[0] == '/') std::remove(address_.c_str());
  }

  // The server in mode on carrier, misbehaving from its from-th request on
  // each connection or line; the client's address and port are then
  // address_ and port_.
  std::unique_ptr<testsupport::ServerProcess> Start(Carrier carrier, const std::string& mode,
                                                    int from, std::vector<std::string> more = {}) {
    if (carrier == Carrier::Pty) {
      address_ = LinkPath();
      more.insert(more.begin(), {"--pty", address_});
      port_ = kBaud;
    } else if (carrier == Carrier::RtuOverTcp) {
      more.insert(more.begin(), "--rtu");
    }
    auto server = std::make_unique<testsupport::ServerProcess>();
    std::vector<std::string> arguments = {MISBEHAVING_CONTROLLER, mode, "--from",
                                          std::to_string(from)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::string error;
    EXPECT_TRUE(server->Start(kPython, arguments, &error)) << error;
    if (carrier != Carrier::Pty) {
      address_ = carrier == Carrier::Mbap ? "127.0.0.1" : "rtu:127.0.0.1";
      port_ = server->Port();
    }
    return server;
  }
  ClientHandle Client() {
    ClientHandle client = lib_.CreateClient(address_.c_str(), port_, 1, kConnectMs, kResponseMs);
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
  // The debug log, captured in slices until a line holds every one of
  // parts or 5 s passed: the listener writes it from its own thread.
  static std::string LogUntilALineWith(const std::vector<std::string>& parts) {
    std::string log;
    const Clock::time_point start = Clock::now();
    while (LineWith(log, parts).empty() && Clock::now() - start < std::chrono::seconds(5)) {
      ::testing::internal::CaptureStderr();
      std::this_thread::sleep_for(milliseconds(50));
      log += ::testing::internal::GetCapturedStderr();
    }
    return log;
  }

  const DeviceApi& lib_ = TheLibrary();
  std::vector<ClientHandle> clients_;
  std::string address_ = "?";
  int port_ = 0;
};

// ---------------------------------------------------------------------------
// The table: every misbehaviour on every carrier whose framing has it.

enum class ServedOn { Both, MbapOnly, RtuOnly };

struct Mode {
  const char* name;
  ServedOn servedOn;   // the framings the controller has this misbehaviour for
  bool identityFails;  // the identity read meets it too (--from 1)
  bool readsFail;      // a poll's reads meet it: the listener delivers nothing
  const char* reason;  // in the result line of a command that meets it
  // In the line of a read that meets it (Connect's identity read, a poll),
  // where the answer to a read draws another check than a write's; null:
  // reason.
  const char* readReason;
  // The answer still comes in after its time-out: on a line, where nobody
  // closes a connection on it, the next call may wait in vain for the line
  // to fall quiet, and fails for that (kLineBusy) instead.
  bool outlastsItsTimeOut = false;

  const char* ReadReason() const { return readReason != nullptr ? readReason : reason; }
};

constexpr const char* kLineBusy = "the line did not fall quiet for ";

const Mode kModes[] = {
    {"trickle", ServedOn::Both, true, true, "timed out after ", nullptr, true},
    {"wrong-unit", ServedOn::Both, true, true, ": answer for unit 7, asked unit 1", nullptr},
    {"echo-address", ServedOn::Both, false, false, ": write answer for address ", nullptr},
    {"echo-count", ServedOn::Both, false, false, "registers, sent ", nullptr},
    {"unrequested", ServedOn::Both, false, true, ": unasked-for bytes waiting before the request",
     nullptr},
    {"exception", ServedOn::Both, true, true, ": exception 4", nullptr},
    // The MBAP header's fields, and a stream that says more or less than
    // the header.
    {"wrong-transaction", ServedOn::MbapOnly, true, true, ": answer for transaction ", nullptr},
    {"protocol-1", ServedOn::MbapOnly, true, true, ": protocol id 1, not 0", nullptr},
    {"length-0", ServedOn::MbapOnly, true, true, ": MBAP length 0, outside 2..254", nullptr},
    {"length-2", ServedOn::MbapOnly, true, true, ": MBAP length 2, this answer takes ", nullptr},
    {"length-65535", ServedOn::MbapOnly, true, true, ": MBAP length 65535, outside 2..254",
     nullptr},
    {"length-plus-10", ServedOn::MbapOnly, true, true, ": MBAP length 16, this answer takes 6",
     ", this answer takes "},
    {"half-silence", ServedOn::MbapOnly, true, true, ": timed out after 6 bytes of the answer",
     ": timed out after "},
    {"half-close", ServedOn::MbapOnly, true, true,
     ": connection closed by the peer after 6 bytes of the answer",
     ": connection closed by the peer after "},
    {"twice", ServedOn::MbapOnly, false, true, ": unasked-for bytes waiting before the request",
     nullptr},
    {"junk-first", ServedOn::MbapOnly, true, true, ": answer for transaction 0, asked transaction ",
     nullptr},
    {"huge", ServedOn::MbapOnly, true, true, ": answer with function 3, asked function 16",
     ": MBAP length 253, this answer takes "},
    // The RTU frame's CRC, its end at a silence, its byte count.
    {"bad-crc", ServedOn::RtuOnly, true, true, ": bad CRC: received ", nullptr},
    {"late", ServedOn::RtuOnly, true, true, ": timed out", nullptr},
    {"noise-first", ServedOn::RtuOnly, true, true, ": answer for unit 0, asked unit 1", nullptr},
    {"truncated", ServedOn::RtuOnly, true, true, "timed out after", nullptr},
    {"silence", ServedOn::RtuOnly, true, true, ": timed out", nullptr},
    {"wrong-count", ServedOn::RtuOnly, true, true, ": byte count ", nullptr},
};

struct Case {
  Carrier carrier;
  const Mode* mode;
};

void PrintTo(const Case& c, std::ostream* out) { *out << NameOf(c.carrier) << " " << c.mode->name; }

std::vector<Case> EveryModeOnEveryCarrierThatHasIt() {
  std::vector<Case> cases;
  for (Carrier carrier : {Carrier::Mbap, Carrier::RtuOverTcp, Carrier::Pty}) {
    const ServedOn excluded = carrier == Carrier::Mbap ? ServedOn::RtuOnly : ServedOn::MbapOnly;
    for (const Mode& mode : kModes) {
      if (mode.servedOn != excluded) cases.push_back({carrier, &mode});
    }
  }
  return cases;
}

class Misbehaving : public Fixture, public ::testing::WithParamInterface<Case> {
 protected:
  Carrier TheCarrier() const { return GetParam().carrier; }
  const Mode& TheMode() const { return *GetParam().mode; }
};

// The misbehaviour from the identity read on: Connect returns within its
// bound, and fails for the mode's reason unless the identity answer itself
// was proper (an echo shows only in a write's answer; an answer sent twice,
// or one followed by a frame nobody asked for, shows at the next
// transaction).  The next call then fails: not connected, or for the
// reason.
TEST_P(Misbehaving, ConnectFailsInTimeForItsReason) {
  auto server = Start(TheCarrier(), TheMode().name, 1);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  const Call connect = Timed([&] { return lib_.Connect(client); });
  if (TheMode().identityFails) {
    ExpectFailedFor(connect, "Connect", TheMode().ReadReason(), ConnectBound(TheCarrier()));
  } else {
    EXPECT_EQ(connect.result, 1) << connect.log;
    EXPECT_LE(connect.took, ConnectBound(TheCarrier()));
  }
  ExpectFailedFor(Timed([&] { return lib_.SetPointControl(client, 50, 1); }), "SetPointControl",
                  TheMode().identityFails ? "not connected" : TheMode().reason,
                  CallBound(TheCarrier()));
}

// The identity read is answered properly, every later request is not: each
// call fails in time for the mode's reason, and the listener, once a poll
// failed for it, has delivered nothing (or, where reads are answered
// properly, delivers).
TEST_P(Misbehaving, EveryCallFailsInTimeForItsReasonAndNoCallbackRuns) {
  auto server = Start(TheCarrier(), TheMode().name, 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  const struct {
    const char* name;
    Call call;
  } calls[] = {
      {"SetPointControl", Timed([&] { return lib_.SetPointControl(client, 50, 1); })},
      {"ClearAllPages", Timed([&] { return lib_.ClearAllPages(client); })},
      {"LoadProgram", Timed([&] { return lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2); })},
      {"StartProgram", Timed([&] { return lib_.StartProgram(client, 1, 1); })},
      {"Stop", Timed([&] { return lib_.Stop(client); })},
  };
  const bool lineMayBeBusy = TheCarrier() == Carrier::Pty && TheMode().outlastsItsTimeOut;
  int forTheMode = 0;
  for (const auto& c : calls) {
    const bool forItsReason = FailedFor(c.call, c.name, TheMode().reason);
    forTheMode += forItsReason;
    EXPECT_TRUE(forItsReason || (lineMayBeBusy && FailedFor(c.call, c.name, kLineBusy)))
        << c.name << " did not fail for \"" << TheMode().reason << "\":\n" << c.call.log;
    EXPECT_LE(c.call.took, CallBound(TheCarrier()))
        << c.name << " took " << c.call.took.count() << " ms";
  }
  EXPECT_GT(forTheMode, 0) << "no call failed for \"" << TheMode().reason << "\"";

  ASSERT_EQ(lib_.StartTelemetryListener(client, 20, &Keep), 1);
  if (TheMode().readsFail) {
    const std::vector<std::string> failedPoll = {"listener: no record this interval: ",
                                                 TheMode().ReadReason()};
    const std::string log = LogUntilALineWith(failedPoll);
    EXPECT_NE(LineWith(log, failedPoll), "") << "no poll failed for \"" << TheMode().ReadReason()
                                             << "\" within 5 s:\n" << log;
  } else {
    EXPECT_GT(RecordsOnceOneCame(), 0u) << "the reads are answered properly";
  }
  const Call stop = Timed([&] { return lib_.StopTelemetryListener(client); });
  EXPECT_EQ(stop.result, 1);
  EXPECT_LE(stop.took, kStopBound) << "StopTelemetryListener took " << stop.took.count() << " ms";
  if (TheMode().readsFail) {
    EXPECT_EQ(Records(), 0u) << "a callback delivered values from an answer it must not take";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Misbehaving, ::testing::ValuesIn(EveryModeOnEveryCarrierThatHasIt()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = NameOf(info.param.carrier);
                           name += std::string("_") + info.param.mode->name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// The same controller on every carrier, in modes whose answers are proper
// but for one detail, or proper altogether.

constexpr Carrier kCarriers[] = {Carrier::Mbap, Carrier::RtuOverTcp, Carrier::Pty};

class StrayFrames : public Fixture, public ::testing::WithParamInterface<Carrier> {};

// The answer to a command's write comes with a frame nobody asked for behind
// it, carrying 0: the value the command's confirming read would accept (not
// running, no page loaded).  So only the look for waiting bytes before that
// read can refuse it, and the log names it as the reason.
TEST_P(StrayFrames, AreRefusedBeforeTheNextRequestForThatReason) {
  auto server = Start(GetParam(), "unrequested", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  ExpectFailedFor(Timed([&] { return lib_.Stop(client); }), "Stop",
                  "read 1 registers at 23: unasked-for bytes waiting before the request",
                  CallBound(GetParam()));
  ExpectFailedFor(Timed([&] { return lib_.ClearAllPages(client); }), "ClearAllPages",
                  "read 1 registers at 206: unasked-for bytes waiting before the request",
                  CallBound(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Carriers, StrayFrames, ::testing::ValuesIn(kCarriers),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                           return std::string(NameOf(info.param));
                         });

class ProperAnswers : public Fixture, public ::testing::WithParamInterface<Carrier> {};

// The correct server: the harness itself lets every call and the listener
// succeed, the listener polling while the commands run (on a line, sharing
// it with them).
TEST_P(ProperAnswers, EveryCallSucceedsAgainstTheCorrectMode) {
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
  EXPECT_EQ(lib_.SetPointControl(client, 42, 1), 1) << "the link outlives the listener";
}

// A controller that stores a page other than it was sent: LoadProgram's
// read-back says so; the other calls are unaffected.
TEST_P(ProperAnswers, PageStoredWronglyFailsLoadProgram) {
  auto server = Start(GetParam(), "readback", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  EXPECT_EQ(lib_.ClearAllPages(client), 1);
  // The first segment's target, 30.0 as float32 (0x41F0) with its low bit flipped.
  ExpectFailedFor(Timed([&] { return lib_.LoadProgram(client, main.data(), 8, 1, 1, 1, 2); }),
                  "LoadProgram", "not confirmed: program memory register 3006 reads 16881, sent 16880",
                  CallBound(GetParam()));
  EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 1);
}

// NaN, infinities and 0xFFFF indices reach the record as the wire held them.
TEST_P(ProperAnswers, ValuesAreDeliveredAsTheWireHeldThem) {
  auto server = Start(GetParam(), "nan", 2);
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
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

// The trace shows every frame the same way whatever its framing: the unit
// id and the PDU, without the MBAP header or the CRC.
TEST_P(ProperAnswers, TraceShowsTheUnitAndThePduAlone) {
  auto server = Start(GetParam(), "correct", 2);
  ASSERT_TRUE(server->Running());
  SetEnv("QIR_SDK_LOG", "trace");
  ClientHandle client = Client();
  const Call connect = Timed([&] { return lib_.Connect(client); });
  EXPECT_EQ(connect.result, 1);
  EXPECT_NE(connect.log.find("[calvion] link > unit 1: 03 00 00 00 02\n"), std::string::npos)
      << connect.log;
  EXPECT_NE(connect.log.find("[calvion] link < unit 1: 03 04 43 56 00 01\n"), std::string::npos)
      << connect.log;
}

INSTANTIATE_TEST_SUITE_P(Carriers, ProperAnswers, ::testing::ValuesIn(kCarriers),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                           return std::string(NameOf(info.param));
                         });

// ---------------------------------------------------------------------------
// What only RTU frames meet: a late answer on a line, a line the listener
// shares with the commands, a line that hangs up.

constexpr Carrier kRtuCarriers[] = {Carrier::RtuOverTcp, Carrier::Pty};

class RtuLine : public Fixture, public ::testing::WithParamInterface<Carrier> {};

// The answer to a SetPointControl's write comes 450 ms after the request,
// past the client's deadline (R + the request's wire time) and before a
// line after that time-out was quiet for R again.  It is never taken for the
// next call's answer: over TCP the connection it would land in was closed;
// on a line the next call waits until the line was quiet for R, which
// throws it away (and says so).  The next call then confirms its own
// set-point, which only its own answers can show.
TEST_P(RtuLine, LateAnswerIsNeverTakenAndTheNextCallSucceeds) {
  auto server = Start(GetParam(), "late-once", 2, {"--late", "450"});
  ASSERT_TRUE(server->Running());
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  const Call late = Timed([&] { return lib_.SetPointControl(client, 55, 1); });
  const Call next = Timed([&] { return lib_.SetPointControl(client, 61, 0); });
  ExpectFailedFor(late, "SetPointControl", "write 4 registers at 201: timed out", CallBound(GetParam()));
  EXPECT_EQ(next.result, 1) << next.log;
  EXPECT_LE(next.took, CallBound(GetParam()));
  if (GetParam() == Carrier::Pty) {
    EXPECT_NE(next.log.find("unasked-for bytes discarded before the call"), std::string::npos)
        << next.log;
  }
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
      const Clock::time_point start = Clock::now();
      EXPECT_EQ(lib_.SetPointControl(client, 50, 1), 0);
      EXPECT_LE(Clock::now() - start, CallBound(GetParam())) << "round " << round;
    });
    std::this_thread::sleep_for(milliseconds(40 + 70 * round));
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(lib_.StopTelemetryListener(client), 1);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
    EXPECT_LE(took, kStopBound) << "round " << round << ": StopTelemetryListener took "
                                << took.count() << " ms";
    command.join();
  }
  EXPECT_EQ(Records(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, RtuLine, ::testing::ValuesIn(kRtuCarriers),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                           return std::string(NameOf(info.param));
                         });

class RtuHangUp : public Fixture {};

// The link's own identity: a new link of the same name, even to a terminal
// of the same number, has another.
ino_t LinkIdentity(const std::string& link) {
  struct stat status {};
  return lstat(link.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The pseudo-terminal closes after the third answer (a SetPointControl's
// first read) and a new one takes its name: the call fails for the hang-up,
// the next call reopens the line (once, with the pseudo-terminal's parity
// fallback) and succeeds.
TEST_F(RtuHangUp, LineThatHungUpIsReopenedByTheNextCall) {
  auto server = Start(Carrier::Pty, "correct", 2, {"--hang-up-after", "3"});
  ASSERT_TRUE(server->Running());
  const ino_t first = LinkIdentity(address_);
  ClientHandle client = Client();
  ASSERT_EQ(lib_.Connect(client), 1);
  const Call across = Timed([&] { return lib_.SetPointControl(client, 50, 1); });
  ExpectFailedFor(across, "SetPointControl", "the line hung up", CallBound(Carrier::Pty));
  // The server names a new terminal once the hang-up was read.
  const Clock::time_point start = Clock::now();
  while (LinkIdentity(address_) == first && Clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_NE(LinkIdentity(address_), first) << "no new terminal within 5 s";
  const Call after = Timed([&] { return lib_.SetPointControl(client, 51, 1); });
  EXPECT_EQ(after.result, 1) << after.log;
  EXPECT_NE(after.log.find("carries no parity (a pseudo-terminal)"), std::string::npos)
      << after.log;
}

}  // namespace
}  // namespace calvion
