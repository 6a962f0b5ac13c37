// The whole sondex script against the real calvion.dll beside it, with the
// library's clock sped up so that the demo program shows in a few seconds.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;

// Unset library settings are passed as empty, which the library ignores, so
// that a setting in the test's own environment cannot leak into a run.
ProcessResult RunSondex(const std::vector<std::string>& arguments,
                        std::vector<std::pair<std::string, std::string>> settings) {
  ProcessOptions options;
  options.environment = {{"QIR_SDK_LOG", ""}, {"QIR_SDK_SIM_SPEED", ""}, {"QIR_SDK_SIM_FAIL", ""}};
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

TEST(SondexEndToEnd, WholeScriptRunsAndTheProgramAdvancesThroughItsSegments) {
  // 600x: each one-second sample is ten simulated minutes, so four samples
  // span most of the demo program (about 39 minutes).
  const ProcessResult run = RunSondex({"127.0.0.1", "502", "1", "4", "1", "50"},
                                      {{"QIR_SDK_SIM_SPEED", "600"}, {"QIR_SDK_LOG", "debug"}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("=== 全流程结束（exit 0）==="), std::string::npos);

  std::set<std::pair<int, int>> positions;
  int lastRemaining = 1 << 30;
  int samples = 0;
  for (const std::string& line : Lines(run.out)) {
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
  EXPECT_GE(positions.size(), 3u) << "segment_index did not advance:\n" << run.out;
  EXPECT_TRUE(positions.count({1, 0})) << "the first sample shows the first segment";

  // The debug log: one line per call, and per load one line per segment in
  // the field order of the program's parameter report.
  const std::vector<std::string> log = Lines(run.err);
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

TEST(SondexEndToEnd, SimulatedFailureTakesTheProgramsFailurePath) {
  const ProcessResult run = RunSondex({"127.0.0.1", "502", "1", "0", "0", "50"},
                                      {{"QIR_SDK_SIM_FAIL", "ClearAllPages"},
                                       {"QIR_SDK_SIM_SPEED", "fast"}});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> err = Lines(run.err);
  EXPECT_EQ(Count(err, "[calvion] warning: QIR_SDK_SIM_SPEED=fast"), 1u) << run.err;
  EXPECT_EQ(Count(err, "[失败] ClearAllPages（不继续 LoadProgram）"), 1u) << run.err;
  EXPECT_EQ(run.out.find("程序表参数详情"), std::string::npos) << "no report after the failure";
}

TEST(SondexEndToEnd, LibraryIsSilentWithoutSettings) {
  const ProcessResult run = RunSondex({"127.0.0.1", "502", "1", "0", "0", "50"}, {});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(SondexEndToEnd, MalformedPortFailsAtConnect) {
  const ProcessResult run = RunSondex({"127.0.0.1", "modbus", "1", "0", "0", "50"}, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] Connect\n");
}

}  // namespace
