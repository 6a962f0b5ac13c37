// The command block, registers 200..204, as both sides of the wire see it:
// the arguments of a command and its code.  The client encodes the command
// it sends and writes the registers it takes; the server decodes what the
// registers hold when 204 is written.  Plain functions, no checks: a code
// the controller does not know is the server's to refuse.
#ifndef SONDEX_CONTROLLER_PROTOCOL_COMMAND_BLOCK_H_
#define SONDEX_CONTROLLER_PROTOCOL_COMMAND_BLOCK_H_

#include <array>
#include <cstdint>

#include "controller_protocol/register_map.h"

namespace protocol {

struct CommandBlock {
  uint16_t page = 0;      // 200: StartProgram's page
  uint16_t autoMode = 0;  // 201: SetPoint and StartProgram, 1 automatic, 0 manual
  float setPoint = 0;     // 202..203: SetPoint's, ℃
  CommandCode code = CommandCode::None;  // 204, as written (may be no known code)
};

constexpr uint16_t kCommandBlockWords = kRegCommand - kRegCmdProgram + 1;
using CommandBlockWords = std::array<uint16_t, kCommandBlockWords>;

// The five words of 200..204.
CommandBlockWords EncodeCommandBlock(const CommandBlock& block);
// Reads kCommandBlockWords words, those of 200..204.
CommandBlock DecodeCommandBlock(const uint16_t* words);

// The first register a client's write of this command covers, up to 204:
// the arguments the command takes and no others (SetPoint 201, StartProgram
// 200, any other 204 alone).
uint16_t FirstRegisterOf(CommandCode code);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_COMMAND_BLOCK_H_
