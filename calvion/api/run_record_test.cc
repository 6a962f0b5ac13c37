/*
 * Checks the run record from its text up to its use by a live listener. The format tests compare
 * exact strings, the file test reopens a path to see that old content stays, and the listener test
 * compares the rows on disk with what the callback received. That last test shares g_delivered
 * with the listener's thread, under g_deliveredMutex.
 */
#include "calvion/api/run_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calvion/api/run_record_for_tests.h"
#include "calvion/api/telemetry_listener.h"

namespace calvion {
namespace {

using namespace testrecord;
using std::chrono::milliseconds;


// The cases stand at the edges of the date arithmetic: the epoch itself, the last millisecond of a
// leap day, the first of March in 2000, a leap year, and in 2100, which is not one.
TEST(RunRecordFormat, WallClockIsUtcIsoWithMilliseconds) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797282187123, "2026-12-14T21:03:07.123Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {951868800000, "2000-03-01T00:00:00.000Z"},
      {4107585600001, "2100-03-01T12:00:00.001Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatUtc(ms), text) << ms;
}

TEST(RunRecordFormat, RowHoldsEveryFieldUnderItsHeaderAndEmptyCellsForMissingValues) {
  const std::vector<std::string> header = Split(RecordHeader(), ',');
  ASSERT_EQ(RecordHeader().back(), '\n');
  // Split cuts at commas only, so the last name keeps the header's newline.
  const std::vector<std::string> names = {
      "time_utc", "pv", "pv2", "sv", "sensor", "op", "status_register", "auto_manual",
      "segment_index", "range_to", "range_from", "remaining_seconds", "program_number",
      "current_page", "cycle", "controller_type", "fault_code", "phase_current_a",
      "phase_current_b", "phase_current_c\n"};
  EXPECT_EQ(header, names);

  const std::string full = RecordRow(FullRecord(), 1797282187123);
  ASSERT_EQ(full.back(), '\n');
  const std::vector<std::string> cells = Split(full.substr(0, full.size() - 1), ',');
  const std::vector<std::string> expected = {
      "2026-12-14T21:03:07.123Z", "812.5", "0.1", "850", "-3.25", "42.75", "17", "1", "3",
      "1300", "-50", "5400", "2", "4", "7", "9", "11", "1.5", "2.5", "1e-07"};
  EXPECT_EQ(cells, expected);

  // A value without its flag is no value, whatever the field holds.
  for (size_t column = 1; column < names.size(); ++column) {
    TemperatureTelemetry t = FullRecord();
    // Steps through the has_ flags as consecutive int32_t starting at has_pv, so they must lie in
    // the record in column order. Column 0 is the time and has no flag, hence column - 1.
    int32_t* flags = &t.has_pv;
    flags[column - 1] = 0;
    const std::string row = RecordRow(t, 0);
    std::vector<std::string> got = Split(row.substr(0, row.size() - 1), ',');
    ASSERT_EQ(got.size(), names.size()) << row;
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i], i == column ? "" : expected[i]) << "flag of column " << names[column];
    }
  }
  TemperatureTelemetry none{};
  // With no flag set, the time is followed by 19 commas, one for each of the 5 + 11 + 3 table
  // columns.
  EXPECT_EQ(RecordRow(none, 0), "1970-01-01T00:00:00.000Z,,,,,,,,,,,,,,,,,,,\n");
}

TEST(RunRecordFile, NewFileGetsHeaderAndAnOldRecordIsAppendedTo) {
  const std::string path = FreshPath("append");
  std::string why;
  {
    std::shared_ptr<RunRecord> record = RunRecord::Open(path, &why);
    ASSERT_TRUE(record) << why;
    ASSERT_TRUE(record->Row(FullRecord(), std::chrono::system_clock::time_point{}, &why)) << why;
  }
  {
    // The first record went out of scope above, so this Open meets a file with content and must
    // not write a second header.
    std::shared_ptr<RunRecord> record = RunRecord::Open(path, &why);
    ASSERT_TRUE(record) << why;
    // cycle_count, is_first_page and end_type keep their defaults, which the expected text shows
    // as 1, 0 and 2.
    protocol::Page page;
    page.page = 1;
    page.segment_count = 2;
    page.slots[0] = {100, 5, 1, 0, 0, 0};
    page.slots[1] = {100, 60000, 3, 0, 0, 0};
    ASSERT_TRUE(record->Page(page, &why)) << why;
    ASSERT_TRUE(record->Row(FullRecord(), std::chrono::system_clock::time_point{}, &why)) << why;
  }
  // A default time_point is the epoch of system_clock, so both rows written above equal a row
  // formatted at 0 ms.
  const std::string row = RecordRow(FullRecord(), 0);
  EXPECT_EQ(ReadAll(path),
            RecordHeader() + row +
                "# page 1: segments=2 cycles=1 first=0 end=2\n"
                "# page 1 segment 0: mode=1 target=100 parameter=5 event_output=0 "
                "call_program=0 call_cycles=0\n"
                "# page 1 segment 1: mode=3 target=100 parameter=60000 event_output=0 "
                "call_program=0 call_cycles=0\n" +
                row);
  std::remove(path.c_str());
}

// What the listener's callback got, for the test to compare with the rows.
std::mutex g_deliveredMutex;
std::vector<double> g_delivered;
// The callback is a plain function pointer and can capture nothing, so the values go to a global.
void Deliver(const TemperatureTelemetry* t) {
  std::lock_guard<std::mutex> lock(g_deliveredMutex);
  g_delivered.push_back(t->pv);
}

TEST(RunRecordListener, OneRowPerDeliveredRecordAndNoneAfterStop) {
  const std::string path = FreshPath("listener");
  std::string why;
  std::shared_ptr<RunRecord> record = RunRecord::Open(path, &why);
  ASSERT_TRUE(record) << why;
  g_delivered.clear();
  std::atomic<int> sampled{0};
  TelemetryListener listener;
  // Every third tick has no record: such a tick must leave no row.
  auto sampler = [&sampled](TemperatureTelemetry* t) {
    const int n = ++sampled;
    *t = TemperatureTelemetry{};
    t->pv = n;
    // Without the flag the pv cell would be empty and std::stod below would throw.
    t->has_pv = 1;
    return n % 3 != 0;
  };
  // Holds its own shared_ptr, so the record stays open as long as the observer exists.
  auto observer = [record](const TemperatureTelemetry& t) {
    std::string ignored;
    record->Row(t, std::chrono::system_clock::now(), &ignored);
  };
  ASSERT_TRUE(listener.Start(milliseconds(5), &Deliver, sampler, nullptr, observer));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for ticks rather than for a fixed time, so a slow machine only takes longer; the
  // deadline keeps a stuck listener from hanging the test.
  while (sampled < 12 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  listener.Stop();
  // Stop has joined the thread, so the file must already be final; the pause spans many 5 ms
  // ticks, in which a late row would show.
  const std::string atStop = ReadAll(path);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(ReadAll(path), atStop) << "a row after Stop returned";

  std::vector<std::string> lines = Split(atStop, '\n');
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // after the last newline
  ASSERT_EQ(lines.front() + "\n", RecordHeader());
  std::vector<double> rowValues;
  for (size_t i = 1; i < lines.size(); ++i) rowValues.push_back(std::stod(Split(lines[i], ',')[1]));
  std::lock_guard<std::mutex> lock(g_deliveredMutex);
  // Once the twelfth sample has begun, ticks 1, 2, 4, 5, 7, 8, 10 and 11 have been delivered. Tick
  // 12 yields no record, so 8 holds even if Stop lands during it.
  EXPECT_GE(g_delivered.size(), 8u);
  // The values are small whole numbers, so comparing doubles for equality is exact; order counts
  // as well.
  EXPECT_EQ(rowValues, g_delivered);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace calvion
