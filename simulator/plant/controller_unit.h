// One controller of the plant, behind one unit id: its model (process, PID
// loop, program pages and executor), its command registers (200..205), one
// page buffer per connection, and the register map (docs/register-map.md)
// served over them.  No sockets and no wall clock: the plant steps the model
// through simulated time, the request handler brings requests.  One thread
// only: the one that runs the server (or the test).
#ifndef SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_
#define SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "controller_protocol/register_codec.h"
#include "controller_protocol/register_map.h"
#include "simulator/model/controller_model.h"

namespace sim {

// Names one client connection for as long as the server runs; never reused.
using ConnectionId = uint64_t;

// What a write did.  exception is 0 when it was accepted; a refused write
// changed nothing.
struct WriteResult {
  uint8_t exception = 0;
  // An accepted page load or ClearAllPages: program memory may differ now.
  bool programMemoryChanged = false;
};

class ControllerUnit {
 public:
  explicit ControllerUnit(uint8_t unitId) : unitId_(unitId) {}

  uint8_t UnitId() const { return unitId_; }

  // Registers address..address+count-1 as connection reads them, into
  // *words.  Returns 0, or exception 2 (an address outside the map; *words
  // then untouched).  count (1..125) is the caller's to check.
  uint8_t Read(uint16_t address, uint16_t count, ConnectionId connection,
               std::vector<uint16_t>* words) const;

  // Stores values from address on for connection, then runs what they ask
  // for: a page load (the buffer's load register set to 1), then a command
  // (register 204 written).  Exception 2 for an address outside the map or
  // read-only, 3 for a value a register refuses, a page the rules refuse or
  // a command that cannot run.  values holds 1..123 words (the caller's to
  // check).
  WriteResult Write(uint16_t address, const std::vector<uint16_t>& values, ConnectionId connection);

  // Whether a write of count registers from address reaches the page
  // buffer's load register or the command register, and so may load a page
  // or clear program memory.
  static bool MayChangeProgramMemory(uint16_t address, size_t count);

  // Drops the page buffer of a connection that closed.
  void ForgetConnection(ConnectionId connection) { pageBuffers_.erase(connection); }

  // Program memory at start: loads page through the same checks as a load
  // over Modbus (CheckPageLoad, is_first_page 0 or 1).  Done, or Refused
  // with the reason ("segment 2: ramp rate must be above 0"); a refused
  // page changes nothing.  Runs no command and counts nothing.
  Outcome RestorePage(const protocol::Page& page);
  // Every loaded page (protocol::Loaded), in page order, as RestorePage
  // takes it back.
  std::vector<protocol::Page> StoredPages() const;

  // Registers 205 (commands accepted) and 206 (loaded pages) as read now.
  uint16_t CommandCount() const { return commandCount_; }
  uint16_t LoadedPages() const { return model_.LoadedPages(); }

  // The model, for the plant's clock and for tests.
  ControllerModel& Model() { return model_; }
  const ControllerModel& Model() const { return model_; }

 private:
  using PageBuffer = protocol::PageWords;
  // 200..204: the command arguments and the last command code accepted.
  using CommandRegisters = std::array<uint16_t, 5>;

  // Runs the command register 204 holds on *model with the arguments of
  // 200..203; Refused when the command cannot run.
  static Outcome RunCommand(const CommandRegisters& commands, ControllerModel* model);

  uint8_t unitId_;
  ControllerModel model_;
  CommandRegisters commandRegisters_{};
  uint16_t commandCount_ = 0;
  // Created by a connection's first write; a connection that never wrote
  // reads zeros.
  std::map<ConnectionId, PageBuffer> pageBuffers_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_
