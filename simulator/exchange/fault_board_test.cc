/*
 * Exercises a FaultBoard with immediate, refused and scheduled changes, start-up options and a
 * second thread. Most cases build FaultChange values, pass them to Apply, then compare the
 * generation and the contents of State. The generation is the main witness: it rises by one for a
 * change that alters something and stays put for a refused or repeated one. A state fetched
 * earlier is kept and compared again after later changes, which shows that the board replaces
 * states instead of editing them in place.
 */
#include "simulator/exchange/fault_board.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Leaves value at 0, so a caller that switches on a PhaseLoss has to set the letter itself.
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
  delay.value = 500;
  ASSERT_TRUE(board.Apply(delay, &error)) << error;
  FaultChange stop;
  stop.kind = FaultKind::StopAnswering;
  ASSERT_TRUE(board.Apply(stop, &error));
  FaultChange drop;
  drop.kind = FaultKind::DropAfter;
  drop.value = 3;
  ASSERT_TRUE(board.Apply(drop, &error));
  FaultChange exception;
  exception.kind = FaultKind::Exception;
  exception.address = 23;
  exception.value = 4;
  ASSERT_TRUE(board.Apply(exception, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::SensorBreak, 3, true), &error));
  FaultChange phase = Process(FaultKind::PhaseLoss, 3, true);
  phase.value = 'b';
  ASSERT_TRUE(board.Apply(phase, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::StuckOutput, 2, true), &error));
  // Seven accepted changes, each altering something, take the generation from 0 to 7.
  EXPECT_EQ(7u, board.Generation());

  auto state = board.State();
  EXPECT_EQ(7u, state->generation);
  EXPECT_EQ(500, state->link.Value(FaultKind::ReplyDelay));
  EXPECT_TRUE(state->link.On(FaultKind::StopAnswering));
  EXPECT_EQ(3, state->link.Value(FaultKind::DropAfter));
  // Exception codes live in a map by register, not in the per-kind values that Value and On read.
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{23, 4}}), state->link.codes);
  EXPECT_TRUE(state->Unit(3).On(FaultKind::SensorBreak));
  EXPECT_EQ('b', state->Unit(3).Value(FaultKind::PhaseLoss));
  // Units stay apart: the stuck output of unit 2 must not show on unit 3, and unit 1, which was
  // given no fault, reads as all off.
  EXPECT_FALSE(state->Unit(3).On(FaultKind::StuckOutput));
  EXPECT_TRUE(state->Unit(2).On(FaultKind::StuckOutput));
  EXPECT_FALSE(state->Unit(1).On(FaultKind::SensorBreak));

  // The same again is no change.
  ASSERT_TRUE(board.Apply(delay, &error));
  ASSERT_TRUE(board.Apply(Process(FaultKind::SensorBreak, 3, true), &error));
  EXPECT_EQ(7u, board.Generation());

  // Each change is copied into the loop variable, so delay and the others keep their own settings.
  // Apart from the unit, clearing needs no more than the kind, except for exception, which is
  // cleared by its address 23.
  for (FaultChange change : {delay, stop, drop, exception, Process(FaultKind::SensorBreak, 3, false),
                             Process(FaultKind::PhaseLoss, 3, false), Process(FaultKind::StuckOutput, 2, false)}) {
    change.on = false;
    ASSERT_TRUE(board.Apply(change, &error)) << RowOf(change.kind).name;
  }
  // Seven clears on top of the seven settings: 7 + 7 = 14. The two repeats in between added
  // nothing.
  EXPECT_EQ(14u, board.Generation());
  auto cleared = board.State();
  EXPECT_EQ(0, cleared->link.Value(FaultKind::ReplyDelay));
  EXPECT_FALSE(cleared->link.On(FaultKind::StopAnswering));
  EXPECT_EQ(0, cleared->link.Value(FaultKind::DropAfter));
  EXPECT_TRUE(cleared->link.codes.empty());
  EXPECT_FALSE(cleared->Unit(3).On(FaultKind::SensorBreak));
  EXPECT_EQ(0, cleared->Unit(3).Value(FaultKind::PhaseLoss));
  EXPECT_FALSE(cleared->Unit(2).On(FaultKind::StuckOutput));
  // The copy taken earlier still shows what was on then.
  EXPECT_TRUE(state->Unit(3).On(FaultKind::SensorBreak));
}

TEST(FaultBoard, RefusesValuesOutOfRangeAndChangesNothing) {
  struct Case {
    FaultChange change;
    const char* error;
  };
  FaultChange delay;
  delay.kind = FaultKind::ReplyDelay;
  delay.value = 60001;
  FaultChange drop;
  drop.kind = FaultKind::DropAfter;
  drop.value = 0;
  // The address stays at its default 0, which is a valid register, so the code is the one thing
  // wrong here.
  FaultChange exception;
  exception.kind = FaultKind::Exception;
  exception.value = 0;
  FaultChange phase = Process(FaultKind::PhaseLoss, 1, true);
  phase.value = 'd';
  // The numbers sit just outside their limits, such as 60001 against 60000 and unit 248 against
  // 247. The last case is a clear, which shows that the unit id is checked even when a fault is
  // being switched off.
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
    // A fresh string per case, so a message left by the case before cannot satisfy the comparison.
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
  // The later call carries the earlier time, so the board has to sort across calls: 50.5 must end
  // up in front of both entries at 100.
  board.Schedule({on, off});
  board.Schedule({later});
  ASSERT_EQ(3u, board.Pending().size());
  EXPECT_EQ(FaultKind::StopAnswering, board.Pending()[0].change.kind);

  // The due time is inclusive: at 50 the entry for 50.5 still waits, at 50.5 it runs.
  EXPECT_EQ(0, board.ApplyDue(50));
  EXPECT_EQ(1, board.ApplyDue(50.5));
  EXPECT_TRUE(board.State()->link.On(FaultKind::StopAnswering));
  EXPECT_FALSE(board.State()->Unit(3).On(FaultKind::SensorBreak));
  // The final state alone proves little, since the sensor break is off before and after. A rise of
  // two shows that both entries changed something; with off first, it would have been a repeat and
  // the fault would have stayed on.
  const uint64_t before = board.Generation();
  // Both fall due together and run in the order given: on, then off.
  EXPECT_EQ(2, board.ApplyDue(1000));
  EXPECT_EQ(before + 2, board.Generation());
  EXPECT_FALSE(board.State()->Unit(3).On(FaultKind::SensorBreak));
  EXPECT_TRUE(board.Pending().empty());
  // Entries that have run leave the queue, so a later time does not run them again.
  EXPECT_EQ(0, board.ApplyDue(2000));
}

// The command line's fault options are the state at start-up; a switch
// replaces them fault by fault, never adds to them.
TEST(FaultBoard, StartsFromTheOptionsWhichASwitchReplaces) {
  FaultChange delay;
  delay.kind = FaultKind::ReplyDelay;
  delay.value = 300;
  FaultChange drop;
  drop.kind = FaultKind::DropAfter;
  drop.value = 7;
  FaultChange exception23;
  exception23.kind = FaultKind::Exception;
  exception23.address = 23;
  exception23.value = 4;
  FaultChange exception2066 = exception23;
  exception2066.address = 2066;
  exception2066.value = 6;
  FaultChange again = exception23;
  again.value = 5;  // a register given twice keeps its last code
  FaultBoard board({delay, drop, exception23, exception2066, again});
  auto start = board.State();
  // Start-up faults are the starting point and are not counted as changes.
  EXPECT_EQ(0u, start->generation);
  EXPECT_EQ(300, start->link.Value(FaultKind::ReplyDelay));
  EXPECT_EQ(7, start->link.Value(FaultKind::DropAfter));
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{23, 5}, {2066, 6}}), start->link.codes);

  std::string error;
  delay.value = 100;
  ASSERT_TRUE(board.Apply(delay, &error));
  EXPECT_EQ(100, board.State()->link.Value(FaultKind::ReplyDelay)) << "replaced, not 300 + 100";
  drop.on = false;
  ASSERT_TRUE(board.Apply(drop, &error));
  EXPECT_FALSE(board.State()->link.On(FaultKind::DropAfter));
  // Clearing removes the code of register 23 alone; 2066 keeps its code.
  exception23.on = false;
  ASSERT_TRUE(board.Apply(exception23, &error));
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{2066, 6}}), board.State()->link.codes);
  EXPECT_EQ(3u, board.Generation());
}

TEST(FaultBoard, ReadersOnAnotherThreadSeeWholeStates) {
  FaultBoard board;
  std::thread writer([&] {
    std::string error;
    // Every value differs from the one before, so the change with value i is also the one that
    // makes generation i. The reader relies on this to check that both belong to the same state.
    for (int i = 1; i <= 1000; ++i) {
      FaultChange change;
      change.kind = FaultKind::ReplyDelay;
      change.value = i;
      board.Apply(change, &error);
    }
  });
  uint64_t seen = 0;
  // The reader may skip generations when the writer is faster. It ends once it has seen generation
  // 1000, the last one.
  while (seen < 1000) {
    if (board.Generation() == seen) continue;
    auto state = board.State();
    EXPECT_GE(state->generation, seen);
    // A state read half way through a change would show a generation and a delay that do not
    // match.
    EXPECT_EQ(static_cast<int64_t>(state->generation), state->link.Value(FaultKind::ReplyDelay));
    seen = state->generation;
  }
  writer.join();
}

}  // namespace
}  // namespace sim
