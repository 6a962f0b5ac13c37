/*
 * Checks the two conversions between the library's C records and the protocol's by passing in
 * hand-made records and comparing the fields that come out. The telemetry tests start from the
 * live record that Wire builds, then change single values or name registers as unread to see which
 * fields and flags drop out. The page test passes an array of commands with good and bad counts,
 * then a null pointer. No controller or connection is involved.
 */
#include "calvion/api/device_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace calvion {
namespace {

// The floats are sums of powers of two, such as 50.125 and 0.25, which float holds exactly.
// Widening them to double changes nothing, so the tests can compare with EXPECT_EQ and need no
// tolerance.
protocol::LiveRecord Wire() {
  protocol::LiveRecord r;
  r.identity = protocol::kIdentityCode;
  r.controller_type = 1;
  r.range_from = -40;
  r.range_to = 400;
  r.position_valid = 1;
  r.pv = 50.25f;
  r.pv2 = 49.5f;
  r.sv = 50.0f;
  r.sensor = 50.125f;
  r.op = 12.5f;
  r.remaining_seconds = 95;
  r.segment_index = 7;
  r.current_page = 2;
  r.program_number = 1;
  r.status_register = 9;
  r.cycle = 3;
  r.phase_current_a = 0.5f;
  r.phase_current_b = 0.25f;
  r.phase_current_c = 0.125f;
  r.auto_manual = 1;
  r.fault_code = 2;
  return r;
}

TEST(TelemetryOf, FillsEveryRecordFieldFromItsRegister) {
  const TemperatureTelemetry t = TelemetryOf(Wire(), {});
  EXPECT_EQ(t.pv, 50.25);
  EXPECT_EQ(t.pv2, 49.5);
  EXPECT_EQ(t.sv, 50.0);
  EXPECT_EQ(t.sensor, 50.125);
  EXPECT_EQ(t.op, 12.5);
  EXPECT_EQ(t.status_register, 9);
  EXPECT_EQ(t.auto_manual, 1);
  EXPECT_EQ(t.segment_index, 7);
  EXPECT_EQ(t.range_to, 400);
  EXPECT_EQ(t.range_from, -40);
  EXPECT_EQ(t.remaining_seconds, 95);
  EXPECT_EQ(t.program_number, 1);
  EXPECT_EQ(t.current_page, 2);
  EXPECT_EQ(t.cycle, 3);
  EXPECT_EQ(t.controller_type, 1);
  EXPECT_EQ(t.fault_code, 2);
  EXPECT_EQ(t.phase_current_a, 0.5);
  EXPECT_EQ(t.phase_current_b, 0.25);
  EXPECT_EQ(t.phase_current_c, 0.125);
  const int32_t flags[] = {t.has_pv, t.has_pv2, t.has_sv, t.has_sensor, t.has_op,
                           t.has_status_register, t.has_auto_manual, t.has_segment_index,
                           t.has_range_to, t.has_range_from, t.has_remaining_seconds,
                           t.has_program_number, t.has_current_page, t.has_cycle,
                           t.has_controller_type, t.has_fault_code, t.has_phase_current_a,
                           t.has_phase_current_b, t.has_phase_current_c};
  for (int32_t flag : flags) EXPECT_EQ(flag, 1);
  // The reserved fields keep the zero they get from the value-initialised record TelemetryOf
  // starts with.
  EXPECT_EQ(t.reserved_gap, 0);
  EXPECT_EQ(t.reserved_tail, 0);
}

// What the record leaves out: the program position before a program ever
// ran, a register whose read got an exception (its own flag only), and
// nothing filtered of what the wire held but a count beyond int32.
TEST(TelemetryOf, LeavesOutWhatWasNotReadOrMeansNothing) {
  protocol::LiveRecord wire = Wire();
  wire.position_valid = 0;
  TemperatureTelemetry t = TelemetryOf(wire, {protocol::kRegFaultCode});
  EXPECT_EQ(t.has_fault_code, 0);
  EXPECT_EQ(t.fault_code, 0);
  EXPECT_EQ(t.has_auto_manual, 1);
  // Flags and values are checked together. The wire still holds 95, 7, 2, 1 and 3 here, so a zero
  // value shows that the number itself was withheld and not just its flag.
  for (int32_t flag : {t.has_remaining_seconds, t.has_segment_index, t.has_current_page,
                       t.has_program_number, t.has_cycle, t.remaining_seconds, t.segment_index,
                       t.current_page, t.program_number, t.cycle}) {
    EXPECT_EQ(flag, 0);
  }
  EXPECT_EQ(t.has_status_register, 1) << "the status register always means something";

  wire = Wire();
  // One above the largest int32_t: the clamp gives 2147483647 where a plain cast would give a
  // negative time.
  wire.remaining_seconds = 0x80000000u;
  wire.segment_index = 0xFFFF;
  wire.pv = std::numeric_limits<float>::quiet_NaN();
  wire.sv = -std::numeric_limits<float>::infinity();
  t = TelemetryOf(wire, {protocol::kRegAutoManual});
  EXPECT_EQ(t.remaining_seconds, 0x7FFFFFFF);
  EXPECT_EQ(t.segment_index, 65535);
  EXPECT_TRUE(std::isnan(t.pv));
  EXPECT_EQ(t.sv, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(t.has_auto_manual, 0);
  EXPECT_EQ(t.has_fault_code, 1);
}

TEST(PageOf, TakesTheHeaderAsGivenAndTheRecordsOnlyForACountThePageHolds) {
  // One record more than a page has slots, so that count 17 has real memory behind it.
  const std::vector<TemperatureProgramCommand> records(17, TemperatureProgramCommand{48.5, 3, 1, 1, 0, 0});
  protocol::Page page;
  ASSERT_TRUE(PageOf(records.data(), 2, 3, 9999, 7, 1, &page).ok);
  EXPECT_EQ(page.page, 3);
  EXPECT_EQ(page.cycle_count, 9999);
  EXPECT_EQ(page.is_first_page, 7) << "the rules judge it, not the conversion";
  EXPECT_EQ(page.end_type, 1);
  EXPECT_EQ(page.segment_count, 2);
  EXPECT_EQ(page.slots[1].target, 48.5);
  EXPECT_EQ(page.slots[1].parameter, 3);
  EXPECT_EQ(page.slots[1].mode, 1);
  EXPECT_EQ(page.slots[1].event_output, 1);
  EXPECT_EQ(page.slots[2].mode, 0) << "only count records are read";

  // The page still holds the first call's slots, where slot 0 had mode 1. Mode 0 therefore also
  // shows that PageOf resets its output before it copies.
  for (int32_t count : {17, -1, 0}) {
    ASSERT_TRUE(PageOf(records.data(), count, 1, 1, 1, 2, &page).ok);
    EXPECT_EQ(page.segment_count, count);
    EXPECT_EQ(page.slots[0].mode, 0) << "no record read for count " << count;
  }

  const protocol::Outcome none = PageOf(nullptr, 2, 1, 1, 1, 2, &page);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.reason, "no segment records");
}

}  // namespace
}  // namespace calvion
