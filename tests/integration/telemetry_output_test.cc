// The telemetry lines as the library's threads deliver them: skipped null
// records, records without valid fields, and callbacks from two threads at a
// fast pace while the main thread prints its messages.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/integration/expected_output.h"
#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

std::vector<int> OneTo(std::size_t n) {
  std::vector<int> numbers(n);
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

int Delivered(const RunResult& run, int listener, const char* what) {
  const std::string& counts = run.log.Nth("Delivered", listener).arguments;
  const std::string key = std::string(what) + "=";
  const std::size_t at = counts.find(key);
  return at == std::string::npos ? -1 : std::stoi(counts.substr(at + key.size()));
}

// The double delivers null, full, null, null, empty, and again.
TEST(TelemetryOutput, NullRecordsPrintNothingAndTakeNoNumber) {
  const RunResult run = RunWithRecordingDouble({"127.0.0.1", "1502", "1", "1", "1"}, {"", "mixed", 20});
  ASSERT_EQ(run.exitCode, 0);
  const SplitOutput split = SplitTelemetry(run.out);
  EXPECT_EQ(split.messages, WholeRunWithoutTelemetry(StartupLines("127.0.0.1", "1502", "1", "1", "1", "50"), 1, 1));

  EXPECT_EQ(split.monitoringFull + split.monitoringEmpty, Delivered(run, 1, "records"));
  EXPECT_GT(split.monitoringEmpty, 0);
  EXPECT_GT(Delivered(run, 1, "nulls"), 0);

  const std::size_t lines = split.runNumbers.size();
  EXPECT_EQ(static_cast<int>(lines), Delivered(run, 2, "records"));
  EXPECT_GT(Delivered(run, 2, "nulls"), 0);
  ASSERT_GE(lines, 2u);
  EXPECT_EQ(split.runNumbers, OneTo(lines));
  // Numbered in the order delivered: the full record, then the empty one.
  for (std::size_t i = 0; i < lines; ++i) EXPECT_EQ(split.runLineIsFull[i], i % 2 == 0) << "line " << i + 1;
}

// Every message comes out whole on a line of its own, every telemetry line
// is whole and well-formed, none is lost, and the set-point in the header is
// never written in the telemetry's two-decimal format.
TEST(TelemetryOutput, FastCallbacksFromTwoThreadsBreakNoLine) {
  const RunResult run = RunWithRecordingDouble({"127.0.0.1", "1502", "1", "1", "1"}, {"", "burst", 0});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const SplitOutput split = SplitTelemetry(run.out);
  EXPECT_EQ(split.messages, WholeRunWithoutTelemetry(StartupLines("127.0.0.1", "1502", "1", "1", "1", "50"), 1, 1));

  EXPECT_EQ(split.monitoringFull, Delivered(run, 1, "records"));
  EXPECT_GT(split.monitoringFull, 20);
  EXPECT_EQ(static_cast<int>(split.runNumbers.size()), Delivered(run, 2, "records"));
  EXPECT_GT(split.runNumbers.size(), 20u);
  EXPECT_EQ(split.runNumbers, OneTo(split.runNumbers.size()));
}

}  // namespace
}  // namespace integration
