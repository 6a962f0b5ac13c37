// One whole run against the recording double: every byte of standard output,
// every call with its arguments and the bytes of both pages, and the pauses
// between the calls.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/integration/expected_output.h"
#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

std::vector<int> OneTo(int n) {
  std::vector<int> numbers(static_cast<std::size_t>(n));
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

// One test, as every check reads the same run of a few seconds.
TEST(WholeRun, PrintsCallsAndPausesExactlyAsScripted) {
  const RunResult run = RunWithRecordingDouble({"127.0.0.1", "1502", "7", "2", "1"}, {"", "full", 200});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  // Every message of the script, byte for byte, once the telemetry is taken out.
  const SplitOutput split = SplitTelemetry(run.out);
  EXPECT_EQ(split.messages,
            WholeRunWithoutTelemetry(StartupLines("127.0.0.1", "1502", "7", "2", "1", "50"), 1, 2));

  // Every sample delivered was printed, the run-phase ones numbered from 1.
  EXPECT_GT(split.monitoringFull, 0);
  EXPECT_EQ(run.log.Nth("Delivered", 1).arguments,
            "records=" + std::to_string(split.monitoringFull) + " nulls=0");
  EXPECT_GT(split.runNumbers.size(), 0u);
  EXPECT_EQ(run.log.Nth("Delivered", 2).arguments,
            "records=" + std::to_string(split.runNumbers.size()) + " nulls=0");
  EXPECT_EQ(split.runNumbers, OneTo(static_cast<int>(split.runNumbers.size())));

  EXPECT_EQ(run.log.Calls(), (std::vector<std::string>{
                                 "Loaded recording",
                                 "CreateClient 127.0.0.1 1502 7 1000 1000",
                                 "Connect",
                                 "StartTelemetryListener 1000",
                                 "SetPointControl 50 1",
                                 "StopTelemetryListener running",
                                 "ClearAllPages",
                                 "LoadProgram 8 1 1 1 2",
                                 "LoadProgram 4 2 1 0 2",
                                 "StartProgram 1 1",
                                 "StartTelemetryListener 1000",
                                 "StopTelemetryListener running",
                                 "Stop",
                                 "StopTelemetryListener idle",
                                 "Disconnect",
                                 "DestroyClient",
                                 "Unloaded",
                             }));

  const std::string mainPage = run.log.Nth("LoadProgram", 1).bytes;
  const std::string subPage = run.log.Nth("LoadProgram", 2).bytes;
  EXPECT_EQ(mainPage.size(), 2u * 256);
  EXPECT_EQ(subPage.size(), 2u * 128);
  EXPECT_EQ(mainPage, MainPageBytes());
  EXPECT_EQ(subPage, SubPageBytes());

  const CallLog& log = run.log;
  EXPECT_GE(MillisecondsBetween(log.Nth("SetPointControl"), log.Nth("StopTelemetryListener", 1)), 1000.0);
  EXPECT_GE(MillisecondsBetween(log.Nth("StopTelemetryListener", 1), log.Nth("ClearAllPages")), 500.0);
  EXPECT_GE(MillisecondsBetween(log.Nth("ClearAllPages"), log.Nth("LoadProgram", 1)), 200.0);
  EXPECT_GE(MillisecondsBetween(log.Nth("LoadProgram", 1), log.Nth("LoadProgram", 2)), 300.0);
  EXPECT_GE(MillisecondsBetween(log.Nth("StartTelemetryListener", 2), log.Nth("StopTelemetryListener", 2)),
            2000.0);
}

}  // namespace
}  // namespace integration
