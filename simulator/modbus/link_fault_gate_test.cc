#include "simulator/modbus/link_fault_gate.h"

#include <string>

#include <gtest/gtest.h>

namespace sim {
namespace {

// --stop-answering-after counts beside the one fault state: when it runs
// out it switches stop-answering on, on the board too, and a switch off
// there lets requests through again without the count starting over.
TEST(LinkFaultGate, StopAnsweringAfterSwitchesTheOneStateOnceAndASwitchClearsIt) {
  FaultBoard board;
  LinkFaultGate gate(2, &board);
  gate.Take(board.State()->link);
  EXPECT_TRUE(gate.Answers());
  EXPECT_TRUE(gate.Answers());
  EXPECT_FALSE(gate.Answers()) << "the third request";
  EXPECT_TRUE(board.State()->link.On(FaultKind::StopAnswering)) << "the panel shows it";
  EXPECT_EQ(1u, board.Generation());
  EXPECT_FALSE(gate.Answers());

  FaultChange off;
  off.kind = FaultKind::StopAnswering;
  off.on = false;
  std::string error;
  ASSERT_TRUE(board.Apply(off, &error));
  gate.Take(board.State()->link);
  EXPECT_TRUE(gate.Answers());
  EXPECT_TRUE(gate.Answers());
  EXPECT_EQ(2u, board.Generation()) << "the count does not fire again";
}

TEST(LinkFaultGate, LinkFaultsAreReadFromTheStateTaken) {
  ActiveFaults link;
  link.values[static_cast<size_t>(FaultKind::ReplyDelay)] = 250;
  link.values[static_cast<size_t>(FaultKind::DropAfter)] = 3;
  link.codes = {{23, 4}};
  LinkFaultGate gate(-1, nullptr);
  EXPECT_EQ(0, gate.ReplyDelay().count());
  EXPECT_FALSE(gate.DropsAfter(1000));
  gate.Take(link);
  EXPECT_EQ(250, gate.ReplyDelay().count());
  EXPECT_FALSE(gate.DropsAfter(2));
  EXPECT_TRUE(gate.DropsAfter(3));
  EXPECT_EQ(4, gate.ForcedException(20, 5));
  EXPECT_EQ(0, gate.ForcedException(20, 3));
  EXPECT_EQ(0, gate.ForcedException(24, 10));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(gate.Answers());
}

}  // namespace
}  // namespace sim
