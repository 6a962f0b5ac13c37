// Every way the script can fail: the line it prints, its exit code, and what
// it releases, told by the calls the library double saw after the failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/integration/expected_output.h"
#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

// The last two values are the sampling and hold seconds. With both at zero, a run calls neither
// SetPointControl nor a second StartTelemetryListener, so a row using these arguments has no such
// phase to wait for. A row that needs one of the phases sets its value to 1.
const std::vector<std::string> kArguments = {"127.0.0.1", "1502", "1", "0", "0"};

// The pieces must stay in step with kArguments. A row that uses this as its tail expects nothing
// more on standard output after the usage line.
std::string Startup() { return StartupLines("127.0.0.1", "1502", "1", "0", "0", "50"); }

// The calls of a run that gets as far as the named step.
const std::vector<std::string> kConnected = {"Loaded recording", "CreateClient 127.0.0.1 1502 1 1000 1000",
                                             "Connect"};
// The release stops the listener even when none is running, which the log shows as idle. A row
// whose listener still runs at the failure has to spell out its own list.
const std::vector<std::string> kTeardown = {"StopTelemetryListener idle", "Disconnect", "DestroyClient",
                                            "Unloaded"};

// Concatenates in order, so a row reads as a shared prefix, its own calls and the teardown.
// StopFails, for example, expects the 9 calls of kStarted, then Stop, then the 4 of kTeardown: 14
// in all.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Must come after kConnected: these constants are initialized from top to bottom, and kStarted and
// kCases build on them in the same way. The listener is started and stopped here even though the
// hold is zero.
const std::vector<std::string> kCleared = Join(
    {kConnected, {"StartTelemetryListener 1000", "StopTelemetryListener running", "ClearAllPages"}});
const std::vector<std::string> kStarted =
    Join({kCleared, {"LoadProgram 8 1 1 1 2", "LoadProgram 4 2 1 0 2", "StartProgram 1 1"}});

// A wait the failure must not skip: at least ms between two events.
struct Gap {
  std::string from;
  // Occurrences count from 1. RunListenerFails measures from the second StartTelemetryListener,
  // because the first belongs to the monitoring phase.
  int fromOccurrence;
  std::string to;
  int toOccurrence;
  double ms;
};

// One row of the table: what is installed and made to fail, then everything the run must show for
// it.
struct FailureCase {
  std::string name;
  std::optional<Library> library;  // beside the program; none: nowhere
  std::vector<std::string> arguments;
  // The call the double makes fail. A suffix picks one occurrence: LoadProgram#2 lets the main
  // page load and fails the subprogram page. Empty where the run ends before any client is
  // created.
  std::string fail;
  int exitCode;
  std::string err;
  std::string outTail;  // how standard output ends
  // The complete log in order, compared for equality, so an extra call after the failure breaks
  // the test as much as a missing release. The failing call is itself listed.
  std::vector<std::string> calls;
  std::optional<Gap> wait = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Stops before the number so that each row can add its own: 126 when no module is found, 193 when
// the file is not a valid image.
const std::string kLoadFailure =
    "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=";

// Rows follow the order of the script's steps, so the expected call lists grow from row to row, up
// to the failures that only warn or still exit with 0.
const FailureCase kCases[] = {
    {"LibraryNowhere", std::nullopt, kArguments, "", 1, kLoadFailure + "126\n",
     Startup(), {}},
    // The bare-name search that follows the failed load from the program's
    // directory starts in that same directory, so it meets the same file.
    {"NotALibrary", Library::NotALibrary, kArguments, "", 1, kLoadFailure + "193\n", Startup(), {}},
    {"EntryPointMissing", Library::WithoutStop, kArguments, "", 1, "[失败] 无法取得导出函数: Stop\n",
     Startup(), {"Loaded without-stop", "Unloaded"}},
    {"TwoEntryPointsMissing", Library::WithoutStopAndClear, kArguments, "", 1,
     "[失败] 无法取得导出函数: Stop\n", Startup(), {"Loaded without-stop-and-clear", "Unloaded"}},
    {"CreateClientNull", Library::Recording, kArguments, "CreateClient", 1, "[失败] CreateClient\n",
     Startup(), {"Loaded recording", "CreateClient 127.0.0.1 1502 1 1000 1000", "Unloaded"}},
    {"ConnectFails", Library::Recording, kArguments, "Connect", 1, "[失败] Connect\n", Startup(),
     Join({kConnected, kTeardown})},
    {"SetPointControlFails", Library::Recording, {"127.0.0.1", "1502", "1", "0", "1"}, "SetPointControl", 1,
     "[失败] SetPointControl\n", "\n--- 定点运行 SetPointControl（50 ℃，autoMode=1，保持 1 s）---\n",
     // The teardown stops the listener that still runs.
     Join({kConnected,
           {"StartTelemetryListener 1000", "SetPointControl 50 1", "StopTelemetryListener running",
            "Disconnect", "DestroyClient", "Unloaded"}})},
    {"ClearAllPagesFails", Library::Recording, kArguments, "ClearAllPages", 1,
     "[失败] ClearAllPages（不继续 LoadProgram）\n", "[预备] ClearAllPages（10 页首槽 End=0）…\n",
     Join({kCleared, kTeardown})},
    {"MainPageLoadFails", Library::Recording, kArguments, "LoadProgram#1", 1,
     "[失败] LoadProgram 主程序页\n", "\n[1/3] LoadProgram 主程序页 1（8 段） isFirstPage=1\n",
     Join({kCleared, {"LoadProgram 8 1 1 1 2"}, kTeardown})},
    {"SubPageLoadFails", Library::Recording, kArguments, "LoadProgram#2", 1,
     "[失败] LoadProgram 子程序页\n", "\n[2/3] LoadProgram 子程序页 2（4 段） isFirstPage=0\n",
     Join({kCleared, {"LoadProgram 8 1 1 1 2", "LoadProgram 4 2 1 0 2"}, kTeardown})},
    {"StartProgramFails", Library::Recording, kArguments, "StartProgram", 1, "[失败] StartProgram\n",
     "\n[3/3] StartProgram(1, auto=1)\n", Join({kStarted, kTeardown})},
    {"RunListenerFails", Library::Recording, {"127.0.0.1", "1502", "1", "1", "0"}, "StartTelemetryListener#2",
     0, "[警告] 程序运行期遥测监听未启动，仅静默等待 1 秒。\n",
     "\n[程序运行] 遥测阶段结束（共 1 秒）\n\n--- Stop ---\n[成功] Stop\n\n=== 全流程结束（exit 0）===\n",
     // Only the release stops a listener in this phase.
     Join({kStarted, {"StartTelemetryListener 1000", "Stop"}, kTeardown}),
     Gap{"StartTelemetryListener", 2, "Stop", 1, 1000.0}},
    {"MonitoringListenerFails", Library::Recording, {"127.0.0.1", "1502", "1", "0", "1"},
     "StartTelemetryListener#1", 0, "[警告] StartTelemetryListener 失败，继续\n",
     "\n--- Stop ---\n[成功] Stop\n\n=== 全流程结束（exit 0）===\n",
     Join({kConnected,
           {"StartTelemetryListener 1000", "SetPointControl 50 1", "StopTelemetryListener idle",
            "ClearAllPages", "LoadProgram 8 1 1 1 2", "LoadProgram 4 2 1 0 2", "StartProgram 1 1", "Stop"},
           kTeardown}),
     // The hold still takes place.
     Gap{"SetPointControl", 1, "StopTelemetryListener", 1, 1000.0}},
    {"StopFails", Library::Recording, kArguments, "Stop", 0, "[失败] Stop\n",
     "\n采样秒数为 0，跳过运行期遥测等待，直接 Stop。\n\n--- Stop ---\n\n=== 全流程结束（exit 0）===\n",
     Join({kStarted, {"Stop"}, kTeardown})},
};

class FailurePathTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailurePathTest, PrintsItsLineExitsAndReleasesWhatItHolds) {
  const FailureCase& c = GetParam();
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path program = sandbox.InstallProgram(bin);
  // Without a library the directory holds the program alone, which is what LibraryNowhere needs.
  if (c.library) sandbox.InstallLibrary(*c.library, bin);

  const RunResult run = RunSondex(sandbox, program, c.arguments, {c.fail});

  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.err, c.err);
  // Only the end is compared, so a row need not repeat the earlier output; the whole text is
  // printed on a mismatch.
  EXPECT_TRUE(EndsWith(run.out, c.outTail)) << run.out;
  EXPECT_EQ(run.log.Calls(), c.calls);
  if (c.wait) {
    const Gap& gap = *c.wait;
    // Only a lower bound is checked, so a slow machine cannot fail the test, while a skipped
    // one-second wait does.
    EXPECT_GE(MillisecondsBetween(run.log.Nth(gap.from, gap.fromOccurrence), run.log.Nth(gap.to, gap.toOccurrence)),
              gap.ms)
        << gap.from << " to " << gap.to;
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EveryFailure, FailurePathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace integration
