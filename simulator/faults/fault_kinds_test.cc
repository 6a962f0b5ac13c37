/*
 * Checks how the text form of a scheduled fault is read, in both directions. One table pairs texts
 * that must parse with the kind, on/off state, unit, value, address and time they must yield; the
 * other pairs texts that must be refused with the complete error message. Both tests push each row
 * through ParseScheduledFault and print the text on a failed check, so one bad row can be told
 * from its neighbours.
 */
#include "simulator/faults/fault_kinds.h"

#include <string>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Each kind appears switched on and cleared with off. Link faults are written with '*' and must
// come back with unit 0, while unit faults keep the id in front of the colon.
TEST(ScheduledFaultText, ParsesEveryKindAndItsClearing) {
  struct Case {
    const char* text;
    FaultKind kind;
    bool on;
    int unit;
    // The table order differs from the text order for exceptions: "2066:4" is register 2066, code
    // 4, so value holds 4 and address holds 2066. Phase loss stores the letter itself, 'c' for
    // "=c".
    int64_t value;  // ms, answers, code or phase, by kind
    int address;
    double at;
  } cases[] = {
      {"*:reply-delay=500@10", FaultKind::ReplyDelay, true, 0, 500, 0, 10},
      {"*:reply-delay=0@0", FaultKind::ReplyDelay, true, 0, 0, 0, 0},
      {"*:reply-delay=off@12.5", FaultKind::ReplyDelay, false, 0, 0, 0, 12.5},
      {"*:stop-answering@3", FaultKind::StopAnswering, true, 0, 0, 0, 3},
      {"*:stop-answering=off@4", FaultKind::StopAnswering, false, 0, 0, 0, 4},
      {"*:drop-after=5@1", FaultKind::DropAfter, true, 0, 5, 0, 1},
      {"*:drop-after=off@2", FaultKind::DropAfter, false, 0, 0, 0, 2},
      {"*:exception=2066:4@60", FaultKind::Exception, true, 0, 4, 2066, 60},
      {"*:exception=2066:off@61", FaultKind::Exception, false, 0, 0, 2066, 61},
      {"3:sensor-break@100", FaultKind::SensorBreak, true, 3, 0, 0, 100},
      {"3:sensor-break=off@200", FaultKind::SensorBreak, false, 3, 0, 0, 200},
      {"1:phase-loss=c@5", FaultKind::PhaseLoss, true, 1, 'c', 0, 5},
      {"247:phase-loss=off@6", FaultKind::PhaseLoss, false, 247, 0, 0, 6},
      {"2:stuck-output@7", FaultKind::StuckOutput, true, 2, 0, 0, 7},
      {"2:stuck-output=off@8", FaultKind::StuckOutput, false, 2, 0, 0, 8},
  };
  for (const Case& c : cases) {
    // A fresh fault and error for each row, so nothing left by one text can satisfy the checks of
    // the next.
    ScheduledFault fault;
    std::string error;
    // ASSERT and not EXPECT: after a refused text the fields of fault mean nothing, so comparing
    // them would only add noise.
    ASSERT_TRUE(ParseScheduledFault(c.text, &fault, &error)) << c.text << ": " << error;
    const FaultChange& change = fault.change;
    EXPECT_EQ(c.kind, change.kind) << c.text;
    EXPECT_EQ(c.on, change.on) << c.text;
    EXPECT_EQ(c.unit, change.unit) << c.text;
    // Exact comparison of doubles works because the times are whole numbers or 12.5, which binary
    // floating point holds exactly.
    EXPECT_EQ(c.at, fault.atSeconds) << c.text;
    // What the text parser accepts must also pass the separate check of a change, whether it
    // switches the fault on or off.
    EXPECT_EQ("", CheckFaultChange(change)) << c.text;
    // A cleared fault is compared no further: its value has no meaning, and the zeros in those
    // rows, like the address 2066 of the cleared exception, are not checked.
    if (!c.on) continue;
    switch (c.kind) {
      case FaultKind::Exception:
        EXPECT_EQ(c.value, change.value) << c.text;
        EXPECT_EQ(c.address, change.address) << c.text;
        break;
      default: EXPECT_EQ(c.value, change.value) << c.text; break;
    }
  }
}

// The expected messages are complete, from the "--fault: " prefix to the quoted input, so a change
// of wording in the parser has to be repeated here. Limits are probed just outside the range:
// units 0 and 248 for 1..247, delay 60001 for 0..60000.
TEST(ScheduledFaultText, RefusesBadTextsWithOneLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "--fault: expected UNIT:KIND[=VALUE]@SECONDS, got ''"},
      {"3:sensor-break", "--fault: expected UNIT:KIND[=VALUE]@SECONDS, got '3:sensor-break'"},
      {"sensor-break@5", "--fault: expected UNIT:KIND[=VALUE]@SECONDS, got 'sensor-break@5'"},
      {"3:melt@5",
       "--fault: unknown fault 'melt' (reply-delay, stop-answering, drop-after, exception, sensor-break, "
       "phase-loss, stuck-output), got '3:melt@5'"},
      {"0:sensor-break@5", "--fault: sensor-break needs a unit id 1..247 before the colon, got '0:sensor-break@5'"},
      {"248:sensor-break@5", "--fault: sensor-break needs a unit id 1..247 before the colon, got '248:sensor-break@5'"},
      {"*:sensor-break@5", "--fault: sensor-break needs a unit id 1..247 before the colon, got '*:sensor-break@5'"},
      {"1:reply-delay=5@5", "--fault: reply-delay is a link fault: write '*' for the unit, got '1:reply-delay=5@5'"},
      {"*:reply-delay@5", "--fault: reply-delay needs =MS or =off, got '*:reply-delay@5'"},
      {"*:reply-delay=60001@5", "--fault: reply-delay: MS must be 0..60000, got '*:reply-delay=60001@5'"},
      {"*:reply-delay=-1@5", "--fault: reply-delay: MS must be 0..60000, got '*:reply-delay=-1@5'"},
      {"*:drop-after=0@5", "--fault: drop-after: N must be 1..1000000000, got '*:drop-after=0@5'"},
      {"*:drop-after@5", "--fault: drop-after needs =N or =off, got '*:drop-after@5'"},
      {"*:exception=23@5", "--fault: exception needs =ADDRESS:CODE or =ADDRESS:off, got '*:exception=23@5'"},
      {"*:exception=65536:2@5", "--fault: exception: ADDRESS must be 0..65535, got '*:exception=65536:2@5'"},
      {"*:exception=23:256@5", "--fault: exception: CODE must be 1..255 or off, got '*:exception=23:256@5'"},
      {"1:phase-loss=d@5", "--fault: phase-loss: the phase is a, b or c, got '1:phase-loss=d@5'"},
      {"1:phase-loss@5", "--fault: phase-loss needs =a, =b, =c or =off, got '1:phase-loss@5'"},
      {"1:stuck-output=on@5", "--fault: stuck-output takes no value but =off, got '1:stuck-output=on@5'"},
      {"1:stuck-output@-5", "--fault: SECONDS after '@' must be simulated seconds, 0 or more, got '1:stuck-output@-5'"},
      {"1:stuck-output@", "--fault: SECONDS after '@' must be simulated seconds, 0 or more, got '1:stuck-output@'"},
      {"1:stuck-output@5s", "--fault: SECONDS after '@' must be simulated seconds, 0 or more, got '1:stuck-output@5s'"},
      {"1:stuck-output@inf", "--fault: SECONDS after '@' must be simulated seconds, 0 or more, got '1:stuck-output@inf'"},
  };
  for (const Case& c : cases) {
    ScheduledFault fault;
    std::string error;
    // EXPECT lets the remaining rows run, so one test run shows every text that is wrongly
    // accepted or worded differently.
    EXPECT_FALSE(ParseScheduledFault(c.text, &fault, &error)) << c.text;
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
}  // namespace sim
