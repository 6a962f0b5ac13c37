#include "simulator/modbus/faults.h"

#include <string>

#include <gtest/gtest.h>

namespace sim {
namespace {

// --stop-answering-after counts beside the one fault state: when it runs
// out it switches stop-answering on, on the board too, and a switch off
// there lets requests through again without the count starting over.
TEST(Faults, StopAnsweringAfterSwitchesTheOneStateOnceAndASwitchClearsIt) {
  FaultBoard board;
  Faults faults(2, &board);
  faults.Take(board.State()->link);
  EXPECT_TRUE(faults.Answers());
  EXPECT_TRUE(faults.Answers());
  EXPECT_FALSE(faults.Answers()) << "the third request";
  EXPECT_TRUE(board.State()->link.On(FaultKind::StopAnswering)) << "the panel shows it";
  EXPECT_EQ(1u, board.Generation());
  EXPECT_FALSE(faults.Answers());

  FaultChange off;
  off.kind = FaultKind::StopAnswering;
  off.on = false;
  std::string error;
  ASSERT_TRUE(board.Apply(off, &error));
  faults.Take(board.State()->link);
  EXPECT_TRUE(faults.Answers());
  EXPECT_TRUE(faults.Answers());
  EXPECT_EQ(2u, board.Generation()) << "the count does not fire again";
}

TEST(Faults, LinkFaultsAreReadFromTheStateTaken) {
  ActiveFaults link;
  link.values[static_cast<size_t>(FaultKind::ReplyDelay)] = 250;
  link.values[static_cast<size_t>(FaultKind::DropAfter)] = 3;
  link.codes = {{23, 4}};
  Faults faults(-1, nullptr);
  EXPECT_EQ(0, faults.ReplyDelay().count());
  EXPECT_FALSE(faults.DropsAfter(1000));
  faults.Take(link);
  EXPECT_EQ(250, faults.ReplyDelay().count());
  EXPECT_FALSE(faults.DropsAfter(2));
  EXPECT_TRUE(faults.DropsAfter(3));
  EXPECT_EQ(4, faults.ForcedException(20, 5));
  EXPECT_EQ(0, faults.ForcedException(20, 3));
  EXPECT_EQ(0, faults.ForcedException(24, 10));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(faults.Answers());
}

}  // namespace
}  // namespace sim
