/*
 * Pins the command block's wire layout with literal words, then checks that decoding undoes
 * encoding, and last which registers each command's write starts from. The literal check matters
 * because a round trip alone would still pass if both directions shared the same mistake.
 */
#include "controller_protocol/command_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace protocol {
namespace {

TEST(CommandBlock, LaysOutArgumentsAndCodeAsTheMapSays) {
  const CommandBlockWords words = EncodeCommandBlock({3, 1, 1000.5f, CommandCode::StartProgram});
  // 1000.5 is 0x447A2000 as a 32-bit float, sent high word first; the final 2 is StartProgram's
  // code.
  EXPECT_EQ(words, (CommandBlockWords{3, 1, 0x447A, 0x2000, 2}));
}

TEST(CommandBlock, DecodesWhatItEncoded) {
  const std::vector<CommandBlock> blocks = {
      {0, 0, 0.0f, CommandCode::None},
      {0, 1, 50.0f, CommandCode::SetPoint},
      {10, 0, -12.25f, CommandCode::StartProgram},
      {0xFFFF, 0xFFFF, 3.0e38f, CommandCode::ClearAllPages},
      {1, 1, 1.0f, static_cast<CommandCode>(9)},  // no known code: passed on as written
  };
  for (const CommandBlock& block : blocks) {
    const CommandBlockWords words = EncodeCommandBlock(block);
    const CommandBlock back = DecodeCommandBlock(words.data());
    EXPECT_EQ(back.page, block.page);
    EXPECT_EQ(back.autoMode, block.autoMode);
    // Exact comparison is right here, since the float's bits are only split into two words and
    // joined again.
    EXPECT_EQ(back.setPoint, block.setPoint);
    EXPECT_EQ(back.code, block.code);
  }
}

// Each command's write covers its own arguments and the code, no more.
TEST(CommandBlock, AWriteCoversTheArgumentsItsCommandTakes) {
  EXPECT_EQ(FirstRegisterOf(CommandCode::SetPoint), kRegCmdAutoMode);
  EXPECT_EQ(FirstRegisterOf(CommandCode::StartProgram), kRegCmdProgram);
  EXPECT_EQ(FirstRegisterOf(CommandCode::StopProgram), kRegCommand);
  EXPECT_EQ(FirstRegisterOf(CommandCode::ClearAllPages), kRegCommand);
}

}  // namespace
}  // namespace protocol
