// The six run settings as they reach the target line and the library:
// defaults, text that is no number, and values out of range.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

struct ArgumentsCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string fail;  // cuts a long run short
  std::string targetLine;
  std::vector<std::string> calls;  // as far as the test cares, from CreateClient on
  std::vector<std::string> outHolds = {};  // what the settings change in the messages
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

const ArgumentsCase kCases[] = {
    // Without arguments the program would talk to its default address: the
    // double opens no socket, and the run ends at the failed Connect.
    {"NoArguments", {}, "Connect", "",  // the target line is checked against the default address below
     {"CreateClient * 502 1 1000 1000", "Connect"}},
    {"OnlyTheAddress", {"127.0.0.1"}, "Connect",
     "目标: 127.0.0.1:502  从站=1  程序运行后采样=300s  定点保持=60s @50℃",
     {"CreateClient 127.0.0.1 502 1 1000 1000", "Connect"}},
    {"PortWithoutDigitsAndSlaveAbove255", {"127.0.0.1", "abc", "300"}, "Connect",
     "目标: 127.0.0.1:0  从站=300  程序运行后采样=300s  定点保持=60s @50℃",
     {"CreateClient 127.0.0.1 0 44 1000 1000", "Connect"}},
    {"NegativeSampleAndHoldAndExtraArguments", {"127.0.0.1", "1502", "1", "-5", "-5", "50", "7", "8"}, "",
     "目标: 127.0.0.1:1502  从站=1  程序运行后采样=0s  定点保持=-5s @50℃",
     // No SetPointControl, and no listener in the run phase.
     {"CreateClient 127.0.0.1 1502 1 1000 1000", "Connect", "StartTelemetryListener 1000",
      "StopTelemetryListener running", "ClearAllPages", "LoadProgram 8 1 1 1 2", "LoadProgram 4 2 1 0 2",
      "StartProgram 1 1", "Stop", "StopTelemetryListener idle", "Disconnect", "DestroyClient", "Unloaded"},
     {"[成功] 监听已启动\n\n[预备] 停止遥测监听 …\n",
      "[成功] 已启动运行\n\n采样秒数为 0，跳过运行期遥测等待，直接 Stop。\n\n--- Stop ---\n"}},
    {"SetPointWithTrailingLetters", {"127.0.0.1", "1502", "1", "0", "1", "37.5abc"}, "ClearAllPages",
     "目标: 127.0.0.1:1502  从站=1  程序运行后采样=0s  定点保持=1s @37.5℃",
     {"CreateClient 127.0.0.1 1502 1 1000 1000", "Connect", "StartTelemetryListener 1000",
      "SetPointControl 37.5 1", "StopTelemetryListener running", "ClearAllPages"},
     {"\n--- 定点运行 SetPointControl（37.5 ℃，autoMode=1，保持 1 s）---\n"}},
};

bool IsPrivateIpv4(const std::string& address) {
  unsigned a, b, c, d;
  char rest;
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string LineAfter(const std::string& text, const std::string& line) {
  const std::size_t at = text.find(line + "\n");
  if (at == std::string::npos) return {};
  const std::size_t start = at + line.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class ArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, ReachTheTargetLineAndTheLibrary) {
  const ArgumentsCase& c = GetParam();
  const RunResult run = RunWithRecordingDouble(c.arguments, {c.fail});

  std::vector<std::string> calls = run.log.Calls();
  ASSERT_GT(calls.size(), c.calls.size());  // and Loaded first
  calls.erase(calls.begin());  // Loaded
  calls.resize(c.calls.size());
  std::string targetLine = c.targetLine;
  if (c.arguments.empty()) {
    // The default address is the program's choice among private ones; the
    // target line and the client must show the same one.
    const std::string& created = run.log.Nth("CreateClient").arguments;
    const std::string address = created.substr(0, created.find(' '));
    EXPECT_TRUE(IsPrivateIpv4(address)) << address;
    targetLine = "目标: " + address + ":502  从站=1  程序运行后采样=300s  定点保持=60s @50℃";
    calls[0] = "CreateClient * " + created.substr(created.find(' ') + 1);
  }
  EXPECT_EQ(LineAfter(run.out, "=== sondex（监听→定点→ClearAllPages→LoadProgram→Start→采样→Stop）==="),
            targetLine);
  EXPECT_EQ(calls, c.calls);
  for (const std::string& piece : c.outHolds) EXPECT_NE(run.out.find(piece), std::string::npos) << piece;
}

INSTANTIATE_TEST_SUITE_P(Settings, ArgumentsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace integration
