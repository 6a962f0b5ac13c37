/*
 * Translates between a CommandBlock and its five register words; subtracting kRegCmdProgram turns
 * a register number into an index, so 204 becomes 204 - 200 = 4.
 */
#include "controller_protocol/command_block.h"

namespace protocol {

CommandBlockWords EncodeCommandBlock(const CommandBlock& block) {
  CommandBlockWords words{};
  words[kRegCmdProgram - kRegCmdProgram] = block.page;
  words[kRegCmdAutoMode - kRegCmdProgram] = block.autoMode;
  // Fills two words, those of registers 202 and 203.
  PackF32(block.setPoint, &words[kRegCmdSetPoint - kRegCmdProgram]);
  words[kRegCommand - kRegCmdProgram] = static_cast<uint16_t>(block.code);
  return words;
}

CommandBlock DecodeCommandBlock(const uint16_t* words) {
  CommandBlock block;
  block.page = words[kRegCmdProgram - kRegCmdProgram];
  block.autoMode = words[kRegCmdAutoMode - kRegCmdProgram];
  block.setPoint = UnpackF32(&words[kRegCmdSetPoint - kRegCmdProgram]);
  // The cast keeps an unknown code's number, so the caller can still refuse it.
  block.code = static_cast<CommandCode>(words[kRegCommand - kRegCmdProgram]);
  return block;
}

uint16_t FirstRegisterOf(CommandCode code) {
  switch (code) {
    case CommandCode::SetPoint:
      return kRegCmdAutoMode;
    case CommandCode::StartProgram:
      return kRegCmdProgram;
    // These commands take no arguments, so 204 is written alone.
    default:
      return kRegCommand;
  }
}

}  // namespace protocol
