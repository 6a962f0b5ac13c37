// The whole sondex script against the real calvion.dll beside it and
// controller-sim, whose clock runs fast enough that the demo program shows
// in a few seconds.
#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sondex_version.h"
#include "tests/support/process.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;

// Unset library settings are passed as empty, which the library ignores, so
// that a setting in the test's own environment cannot leak into a run.
ProcessResult RunSondex(const std::vector<std::string>& arguments,
                        std::vector<std::pair<std::string, std::string>> settings) {
  ProcessOptions options;
  options.environment = {{"QIR_SDK_LOG", ""}, {"QIR_SDK_SIM_FAIL", ""}};
  for (auto& setting : settings) options.environment.push_back(std::move(setting));
  return RunProcess(SONDEX_PROGRAM, arguments, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The integer printed after a label, or -1 when the label is missing.
int FieldAfter(const std::string& line, const std::string& label) {
  const size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  return std::stoi(line.substr(at + label.size()));
}

size_t Count(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(needle) != std::string::npos;
  return n;
}

std::unique_ptr<testsupport::ServerProcess> ControllerSim(const std::string& speed) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  std::string error;
  EXPECT_TRUE(server->Start(CONTROLLER_SIM_PROGRAM,
                            {"--listen", "127.0.0.1:0", "--speed", speed}, &error))
      << error;
  return server;
}

// The samples' program positions advance: the run walked the demo program.
void ExpectTheProgramWalked(const std::string& out) {
  std::set<std::pair<int, int>> positions;
  int lastRemaining = 1 << 30;
  int samples = 0;
  for (const std::string& line : Lines(out)) {
    if (!StartsWith(line, "[程序运行 第")) continue;
    ++samples;
    const int segment = FieldAfter(line, "段索引: ");
    const int page = FieldAfter(line, "当前执行页: ");
    const int remaining = FieldAfter(line, "剩余程序时间: ");
    ASSERT_GE(segment, 0) << line;
    ASSERT_GE(page, 1) << line;
    EXPECT_LT(remaining, lastRemaining) << line;
    lastRemaining = remaining;
    positions.insert({page, segment});
  }
  EXPECT_GE(samples, 4);
  EXPECT_GE(positions.size(), 3u) << "segment_index did not advance:\n" << out;
  EXPECT_TRUE(positions.count({1, 0})) << "the first sample shows the first segment";
}

TEST(SondexEndToEnd, WholeScriptRunsAndTheProgramAdvancesThroughItsSegments) {
  // 600x: each one-second sample is ten simulated minutes, so four samples
  // span most of the demo program (about 39 minutes).
  auto server = ControllerSim("600");
  const ProcessResult run = RunSondex(
      {"127.0.0.1", std::to_string(server->Port()), "1", "4", "1", "50"}, {{"QIR_SDK_LOG", "debug"}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("=== 全流程结束（exit 0）==="), std::string::npos);
  ExpectTheProgramWalked(run.out);

  // The debug log: the library and its version first, one line per call, and
  // per load one line per segment in the field order of the program's
  // parameter report.
  const std::vector<std::string> log = Lines(run.err);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "[calvion] calvion.dll " SONDEX_VERSION);
  EXPECT_EQ(Count(log, "calvion.dll " SONDEX_VERSION), 1u);
  for (const std::string& line : log) EXPECT_TRUE(StartsWith(line, "[calvion] ")) << line;
  EXPECT_EQ(Count(log, "LoadProgram(") , 2u);
  EXPECT_EQ(Count(log, "StartProgram(client=1, programNumber=1, autoMode=1) -> 1"), 1u);
  EXPECT_EQ(Count(log, "  page 1 segment "), 8u);
  EXPECT_EQ(Count(log, "  page 2 segment "), 4u);
  EXPECT_EQ(Count(log, "page 1 segment 5: target=0  parameter=0  mode=5  event_output=0  "
                       "call_program=2  call_cycles=3"),
            1u);
  EXPECT_EQ(Count(log, "page 2 segment 1: target=0  parameter=15000  mode=3  event_output=0  "
                       "call_program=0  call_cycles=0"),
            1u);
  EXPECT_EQ(Count(log, "connectTimeoutMs=1000, responseTimeoutMs=1000"), 1u);
}

// By a host name and by an IPv6 address: sondex passes the address through
// unchanged (its target line prints it as given), the library resolves it,
// and the whole script runs as by an IPv4 address.
void RunWholeScriptAt(const std::string& address, const std::string& listen) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  std::string error;
  ASSERT_TRUE(server->Start(CONTROLLER_SIM_PROGRAM, {"--listen", listen, "--speed", "600"}, &error))
      << error;
  const std::string port = std::to_string(server->Port());
  const ProcessResult run = RunSondex({address, port, "1", "2", "1", "50"}, {{"QIR_SDK_LOG", "debug"}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("目标: " + address + ":" + port + "  从站=1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("=== 全流程结束（exit 0）==="), std::string::npos) << run.out;
  EXPECT_EQ(Count(Lines(run.err), "LoadProgram(client=1, "), 2u) << run.err;
}

bool Ipv6OnLoopback() {
  std::ifstream disabled("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
  int value = 1;
  return static_cast<bool>(disabled >> value) && value == 0;
}

TEST(SondexEndToEnd, WholeScriptRunsByHostName) { RunWholeScriptAt("localhost", "127.0.0.1:0"); }

TEST(SondexEndToEnd, WholeScriptRunsByIpv6Address) {
  if (!Ipv6OnLoopback()) {
    GTEST_SKIP() << "IPv6 is off on lo (/proc/sys/net/ipv6/conf/lo/disable_ipv6 missing or 1)";
  }
  RunWholeScriptAt("::1", "[::1]:0");
}

TEST(SondexEndToEnd, SimulatedFailureTakesTheProgramsFailurePath) {
  auto server = ControllerSim("100");
  const ProcessResult run =
      RunSondex({"127.0.0.1", std::to_string(server->Port()), "1", "0", "0", "50"},
                {{"QIR_SDK_SIM_FAIL", "ClearAllPages"}, {"QIR_SDK_LOG", "loud"}});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> err = Lines(run.err);
  EXPECT_EQ(Count(err, "[calvion] warning: QIR_SDK_LOG=loud"), 1u) << run.err;
  EXPECT_EQ(Count(err, "calvion.dll " SONDEX_VERSION), 0u) << "the log is off";
  EXPECT_EQ(Count(err, "[失败] ClearAllPages（不继续 LoadProgram）"), 1u) << run.err;
  EXPECT_EQ(run.out.find("程序表参数详情"), std::string::npos) << "no report after the failure";
}

TEST(SondexEndToEnd, LibraryIsSilentWithoutSettings) {
  auto server = ControllerSim("100");
  const ProcessResult run =
      RunSondex({"127.0.0.1", std::to_string(server->Port()), "1", "0", "0", "50"}, {});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

// Every frame in hex: the first is the identity read and its answer.
TEST(SondexEndToEnd, TraceLogShowsEveryFrame) {
  auto server = ControllerSim("100");
  const ProcessResult run = RunSondex(
      {"127.0.0.1", std::to_string(server->Port()), "1", "0", "0", "50"}, {{"QIR_SDK_LOG", "trace"}});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> log = Lines(run.err);
  EXPECT_EQ(Count(log, "[calvion] link > unit 1: 03 00 00 00 02"), 1u) << run.err;
  EXPECT_EQ(Count(log, "[calvion] link < unit 1: 03 04 43 56 00 01"), 1u) << run.err;
  // Both pages go out in one function-16 write each, with load = 1.
  EXPECT_EQ(Count(log, "link > unit 1: 10 03 E8 00 3E 7C 00 01 00 01 00 01 00 02 00 08 00 01"), 1u)
      << run.err;
  EXPECT_EQ(Count(log, "link > unit 1: 10 03 E8 00 22 44 00 02 00 01 00 00 00 02 00 04 00 01"), 1u)
      << run.err;
  EXPECT_EQ(Count(log, "Connect(client=1) -> 1"), 1u);
}

// The same program over Modbus RTU: frames over TCP as a serial device
// server carries them, and a serial line (a pseudo-terminal controller-sim
// makes, at 19200 baud).  Only the address and port arguments differ, and
// the target line shows them as given.
TEST(SondexEndToEnd, WholeScriptRunsOverRtuOverTcpAndOverASerialLine) {
  struct Way {
    const char* name;
    std::vector<std::string> simArguments;
    const char* ready;  // the line controller-sim prints for it
  };
  const Way ways[] = {
      {"rtu over tcp", {"--rtu-listen", "127.0.0.1:0"}, "rtu listening on "},
      {"serial line", {"--pty", "--baud", "19200"}, "serial line on "},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    testsupport::ServerProcess server;
    std::vector<std::string> arguments = way.simArguments;
    arguments.insert(arguments.end(), {"--speed", "600"});
    std::string where;
    std::string error;
    ASSERT_TRUE(server.StartUntil(CONTROLLER_SIM_PROGRAM, arguments, way.ready, &where, &error)) << error;
    const bool serial = where.rfind("/dev/", 0) == 0;
    const std::string address = serial ? where : "rtu:127.0.0.1";
    const std::string port = serial ? "19200" : std::to_string(server.Port());
    const ProcessResult run = RunSondex({address, port, "1", "4", "1", "50"}, {{"QIR_SDK_LOG", "debug"}});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("目标: " + address + ":" + port + "  从站=1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("=== 全流程结束（exit 0）==="), std::string::npos);
    ExpectTheProgramWalked(run.out);
    const std::vector<std::string> log = Lines(run.err);
    EXPECT_EQ(Count(log, "Connect(client=1) -> 1"), 1u) << run.err;
    EXPECT_EQ(Count(log, "StartProgram(client=1, programNumber=1, autoMode=1) -> 1"), 1u) << run.err;
    EXPECT_EQ(Count(log, ") -> 0"), 0u) << "no call failed:\n" << run.err;
  }
}

// A serial address the library cannot take fails Connect, with the fault
// named in the debug log.
TEST(SondexEndToEnd, AnUnusableSerialAddressFailsAtConnectWithItsFaultLogged) {
  const ProcessResult baud = RunSondex({"/dev/ttyS0", "14", "1", "0", "0", "50"}, {{"QIR_SDK_LOG", "debug"}});
  EXPECT_EQ(baud.exitCode, 1);
  EXPECT_NE(baud.err.find("baud rate 14 outside 1200..115200"), std::string::npos) << baud.err;
  const ProcessResult framing =
      RunSondex({"/dev/ttyS0,7E1", "9600", "1", "0", "0", "50"}, {{"QIR_SDK_LOG", "debug"}});
  EXPECT_EQ(framing.exitCode, 1);
  EXPECT_NE(framing.err.find("framing \"7E1\" is none of 8E1, 8O1, 8N2, 8N1"), std::string::npos) << framing.err;
}

TEST(SondexEndToEnd, MalformedPortFailsAtConnect) {
  const ProcessResult run = RunSondex({"127.0.0.1", "modbus", "1", "0", "0", "50"}, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] Connect\n");
}

TEST(SondexEndToEnd, RefusedPortFailsAtConnectAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run = RunSondex(
      {"127.0.0.1", std::to_string(testsupport::RefusedPort()), "1", "0", "0", "50"}, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] Connect\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
      << "well under the 1000 ms connect time-out";
}

// The controller dies while sondex samples its program, right after the
// first sample line: no more telemetry lines (but for one whose answer was
// on its way), the Stop fails as the script reports it, and the script
// still ends.
TEST(SondexEndToEnd, ControllerKilledWhileSamplingEndsTheScriptCleanly) {
  auto server = ControllerSim("100");
  // What RunSondex passes: no library settings from the test's environment.
  setenv("QIR_SDK_LOG", "", 1);
  setenv("QIR_SDK_SIM_FAIL", "", 1);
  testing::internal::CaptureStderr();  // sondex's standard error is the test's
  testsupport::BackgroundProcess sondex;
  ASSERT_TRUE(sondex.Start(SONDEX_PROGRAM, {"127.0.0.1", std::to_string(server->Port()), "1", "4",
                                            "0", "50"}));
  std::vector<std::string> out;
  size_t samplesBeforeTheKill = 0;
  for (std::string line; sondex.ReadLine(30000, &line);) {
    out.push_back(line);
    if (samplesBeforeTheKill == 0 && StartsWith(line, "[程序运行 第")) {
      server->Kill();
      samplesBeforeTheKill = 1;
    }
  }
  const int exitCode = sondex.Wait(30000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(samplesBeforeTheKill, 1u) << "no sample line";
  EXPECT_EQ(exitCode, 0) << err;
  EXPECT_NE(err.find("[失败] Stop"), std::string::npos) << err;
  EXPECT_EQ(Count(out, "=== 全流程结束（exit 0）==="), 1u);
  EXPECT_LE(Count(out, "[程序运行 第"), samplesBeforeTheKill + 1) << "samples after the kill";
}

std::unique_ptr<testsupport::ServerProcess> Misbehaving(const std::string& mode) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  std::string error;
  EXPECT_TRUE(server->Start("/usr/bin/python3", {MISBEHAVING_CONTROLLER, mode}, &error)) << error;
  return server;
}

// The controller sends NaN and infinities: sondex prints them as the C
// library's printf does on Linux, the same under Wine (sondex_wine_test.sh).
TEST(SondexEndToEnd, NanAndInfinitiesArePrintedAsTheControllerSentThem) {
  auto server = Misbehaving("nan");
  const ProcessResult run =
      RunSondex({"127.0.0.1", std::to_string(server->Port()), "1", "1", "1", "50"}, {});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> out = Lines(run.out);
  EXPECT_GE(Count(out, "测量PV: nan ℃   |   "), 1u) << run.out;
  EXPECT_GE(Count(out, "测量PV2: inf ℃"), 1u) << run.out;
  EXPECT_GE(Count(out, "传感器: -inf ℃"), 1u) << run.out;
  EXPECT_GE(Count(out, "相电流 A/B/C: nan / 2.50 / 3.50"), 1u) << run.out;
}

// A controller whose answers fail the library's checks, or trickle in: the
// script stops at the first call that needed an answer, no telemetry line
// shows a value from such an answer, and the run ends within a few response
// time-outs.
TEST(SondexEndToEnd, BadAnswersFailTheScriptWithoutShowingTheirValues) {
  for (const char* mode : {"wrong-unit", "unrequested", "trickle"}) {
    auto server = Misbehaving(mode);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = RunSondex(
        {"127.0.0.1", std::to_string(server->Port()), "1", "1", "1", "50"}, {{"QIR_SDK_LOG", "debug"}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 1) << mode << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("[失败] SetPointControl"), std::string::npos) << mode << "\n" << run.err;
    EXPECT_EQ(run.out.find("测量PV"), std::string::npos) << mode << "\n" << run.out;
    EXPECT_LT(took, std::chrono::seconds(6)) << mode;
  }
  auto server = Misbehaving("wrong-unit");
  const ProcessResult run = RunSondex(
      {"127.0.0.1", std::to_string(server->Port()), "1", "0", "0", "50"}, {{"QIR_SDK_LOG", "debug"}});
  EXPECT_NE(run.err.find("answer for unit 7, asked unit 1"), std::string::npos) << run.err;
}

}  // namespace
