#include "simulator/exchange/fault_board.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace panel {
namespace {

FaultChange Process(FaultKind kind, int unit, bool on) {
  FaultChange change;
  change.kind = kind;
  change.unit = unit;
  change.on = on;
  return change;
}

TEST(FaultBoard, SetsAndClearsEveryFaultAndCountsOnlyRealChanges) {
  FaultBoard board;
  std::string error;
  EXPECT_EQ(0u, board.Generation());

  FaultChange delay;
  delay.kind = FaultKind::ReplyDelay;
  delay.replyDelayMs = 500;
  ASSERT_TRUE(board.Apply(delay, &error)) << error;
  FaultChange stop;
  stop.kind = FaultKind::StopAnswering;
  ASSERT_TRUE(board.Apply(stop, &error));
  FaultChange drop;
  drop.kind = FaultKind::DropAfter;
  drop.dropAfter = 3;
  ASSERT_TRUE(board.Apply(drop, &error));
  FaultChange exception;
  exception.kind = FaultKind::Exception;
  exception.address = 23;
  exception.code = 4;
  ASSERT_TRUE(board.Apply(exception, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::SensorBreak, 3, true), &error));
  FaultChange phase = Process(FaultKind::PhaseLoss, 3, true);
  phase.phase = 'b';
  ASSERT_TRUE(board.Apply(phase, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::StuckOutput, 2, true), &error));
  EXPECT_EQ(7u, board.Generation());

  auto state = board.State();
  EXPECT_EQ(7u, state->generation);
  EXPECT_EQ(500, state->link.replyDelayMs);
  EXPECT_TRUE(state->link.stopAnswering);
  EXPECT_EQ(3, state->link.dropAfter);
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{23, 4}}), state->link.exceptions);
  EXPECT_TRUE(state->Unit(3).sensorBreak);
  EXPECT_EQ('b', state->Unit(3).lostPhase);
  EXPECT_FALSE(state->Unit(3).stuckOutput);
  EXPECT_TRUE(state->Unit(2).stuckOutput);
  EXPECT_FALSE(state->Unit(1).sensorBreak);

  // The same again is no change.
  ASSERT_TRUE(board.Apply(delay, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::SensorBreak, 3, true), &error));
  EXPECT_EQ(7u, board.Generation());

  for (FaultChange change : {delay, stop, drop, exception, Process(FaultKind::SensorBreak, 3, false),
                             Process(FaultKind::PhaseLoss, 3, false), Process(FaultKind::StuckOutput, 2, false)}) {
    change.on = false;
    ASSERT_TRUE(board.Apply(change, &error)) << FaultKindName(change.kind);
  }
  EXPECT_EQ(14u, board.Generation());
  auto cleared = board.State();
  EXPECT_EQ(0, cleared->link.replyDelayMs);
  EXPECT_FALSE(cleared->link.stopAnswering);
  EXPECT_EQ(0, cleared->link.dropAfter);
  EXPECT_TRUE(cleared->link.exceptions.empty());
  EXPECT_FALSE(cleared->Unit(3).sensorBreak);
  EXPECT_EQ(0, cleared->Unit(3).lostPhase);
  EXPECT_FALSE(cleared->Unit(2).stuckOutput);
  // The copy taken earlier still shows what was on then.
  EXPECT_TRUE(state->Unit(3).sensorBreak);
}

TEST(FaultBoard, RefusesValuesOutOfRangeAndChangesNothing) {
  struct Case {
    FaultChange change;
    const char* error;
  };
  FaultChange delay;
  delay.kind = FaultKind::ReplyDelay;
  delay.replyDelayMs = 60001;
  FaultChange drop;
  drop.kind = FaultKind::DropAfter;
  drop.dropAfter = 0;
  FaultChange exception;
  exception.kind = FaultKind::Exception;
  exception.code = 0;
  FaultChange phase = Process(FaultKind::PhaseLoss, 1, true);
  phase.phase = 'd';
  const Case cases[] = {
      {delay, "reply-delay: ms must be 0..60000, got 60001"},
      {drop, "drop-after: answers must be 1..1000000000, got 0"},
      {exception, "exception: code must be 1..255, got 0"},
      {phase, "phase-loss: phase must be a, b or c"},
      {Process(FaultKind::SensorBreak, 0, true), "sensor-break: unit must be a unit id 1..247, got 0"},
      {Process(FaultKind::StuckOutput, 248, false), "stuck-output: unit must be a unit id 1..247, got 248"},
  };
  FaultBoard board;
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(board.Apply(c.change, &error));
    EXPECT_EQ(c.error, error);
  }
  EXPECT_EQ(0u, board.Generation());
}

TEST(FaultBoard, ScheduleRunsInTimeOrderWhenDue) {
  FaultBoard board;
  std::string error;
  ScheduledFault on, off, later;
  ASSERT_TRUE(ParseScheduledFault("3:sensor-break@100", &on, &error));
  ASSERT_TRUE(ParseScheduledFault("3:sensor-break=off@100", &off, &error));
  ASSERT_TRUE(ParseScheduledFault("*:stop-answering@50.5", &later, &error));
  board.Schedule({on, off});
  board.Schedule({later});
  ASSERT_EQ(3u, board.Pending().size());
  EXPECT_EQ(FaultKind::StopAnswering, board.Pending()[0].change.kind);

  EXPECT_EQ(0, board.ApplyDue(50));
  EXPECT_EQ(1, board.ApplyDue(50.5));
  EXPECT_TRUE(board.State()->link.stopAnswering);
  EXPECT_FALSE(board.State()->Unit(3).sensorBreak);
  const uint64_t before = board.Generation();
  // Both fall due together and run in the order given: on, then off.
  EXPECT_EQ(2, board.ApplyDue(1000));
  EXPECT_EQ(before + 2, board.Generation());
  EXPECT_FALSE(board.State()->Unit(3).sensorBreak);
  EXPECT_TRUE(board.Pending().empty());
  EXPECT_EQ(0, board.ApplyDue(2000));
}

TEST(FaultBoard, ReadersOnAnotherThreadSeeWholeStates) {
  FaultBoard board;
  std::thread writer([&] {
    std::string error;
    for (int i = 1; i <= 1000; ++i) {
      FaultChange change;
      change.kind = FaultKind::ReplyDelay;
      change.replyDelayMs = i;
      board.Apply(change, &error);
    }
  });
  uint64_t seen = 0;
  while (seen < 1000) {
    if (board.Generation() == seen) continue;
    auto state = board.State();
    EXPECT_GE(state->generation, seen);
    EXPECT_EQ(static_cast<int>(state->generation), state->link.replyDelayMs);
    seen = state->generation;
  }
  writer.join();
}

TEST(ScheduledFaultText, ParsesEveryKindAndItsClearing) {
  struct Case {
    const char* text;
    FaultKind kind;
    bool on;
    int unit;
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
    ScheduledFault fault;
    std::string error;
    ASSERT_TRUE(ParseScheduledFault(c.text, &fault, &error)) << c.text << ": " << error;
    const FaultChange& change = fault.change;
    EXPECT_EQ(c.kind, change.kind) << c.text;
    EXPECT_EQ(c.on, change.on) << c.text;
    EXPECT_EQ(c.unit, change.unit) << c.text;
    EXPECT_EQ(c.at, fault.atSeconds) << c.text;
    EXPECT_EQ("", CheckFaultChange(change)) << c.text;
    if (!c.on) continue;
    switch (c.kind) {
      case FaultKind::ReplyDelay: EXPECT_EQ(c.value, change.replyDelayMs) << c.text; break;
      case FaultKind::DropAfter: EXPECT_EQ(c.value, change.dropAfter) << c.text; break;
      case FaultKind::Exception:
        EXPECT_EQ(c.value, change.code) << c.text;
        EXPECT_EQ(c.address, change.address) << c.text;
        break;
      case FaultKind::PhaseLoss: EXPECT_EQ(c.value, change.phase) << c.text; break;
      default: break;
    }
  }
}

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
    EXPECT_FALSE(ParseScheduledFault(c.text, &fault, &error)) << c.text;
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
}  // namespace panel
