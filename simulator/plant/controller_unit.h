// One controller of the plant, behind one unit id: its model (process, PID
// loop, program pages and executor), its command registers (200..205), one
// page buffer per connection, and the register map (docs/register-map.md)
// served over them.  No sockets and no wall clock: the plant steps the model
// through simulated time and brings writes (Plant::Write), the request
// handler brings reads.  One thread only: the one that runs the server (or
// the test).
#ifndef SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_
#define SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "controller_protocol/command_block.h"
#include "controller_protocol/register_codec.h"
#include "controller_protocol/register_map.h"
#include "simulator/model/controller_model.h"

namespace sim {

// Names one client connection for as long as the server runs; never reused.
using ConnectionId = uint64_t;

// The plant's result shape for a request (a unit's Read, a staged write,
// Plant::Write): 0 when the unit took it, else the Modbus exception code
// it is answered with.
using ExceptionCode = uint8_t;

// A write staged beside its unit: everything the request would change, in
// effect only once ControllerUnit::Commit puts it in place.  Dropping it
// takes the request back whole; that is the one way a request is taken
// back, whether the unit refused it or program memory could not be stored.
struct StagedWrite {
  ExceptionCode exception = 0;  // 0: accepted; else nothing below holds and it is not committed
  // An accepted page load or ClearAllPages: program memory differs after it.
  bool programMemoryChanged = false;
  ConnectionId connection = 0;
  protocol::CommandBlockWords commands{};  // 200..204 after the write
  uint16_t commandCount = 0;               // 205 after the write
  protocol::PageWords buffer{};            // the connection's page buffer after the write
  // The model after the load, the command or the auto/manual switch the
  // write holds; empty when it holds none of them.
  std::optional<ControllerModel> model;
};

class ControllerUnit {
 public:
  explicit ControllerUnit(uint8_t unitId) : unitId_(unitId) {}

  uint8_t UnitId() const { return unitId_; }

  // Registers address..address+count-1 as connection reads them, into
  // *words.  Returns 0, or exception 2 (an address outside the map; *words
  // then untouched).  count (1..125) is the caller's to check.
  ExceptionCode Read(uint16_t address, uint16_t count, ConnectionId connection,
                     std::vector<uint16_t>* words) const;

  // Stages values from address on for connection, with what they ask for:
  // a page load (the buffer's load register set to 1) or a command
  // (register 204 written), run on a copy of the model.  Exception 2 for an
  // address outside the map or read-only, 3 for a value a register refuses,
  // a page the rules refuse or a command that cannot run.  values holds
  // 1..123 words (the caller's to check).  The unit itself is untouched.
  StagedWrite StageWrite(uint16_t address, const std::vector<uint16_t>& values,
                         ConnectionId connection) const;
  // Puts an accepted write of this unit in place; staged must come from
  // this unit's StageWrite, with nothing run on the unit in between.
  void Commit(StagedWrite staged);

  // Drops the page buffer of a connection that closed.
  void ForgetConnection(ConnectionId connection) { pageBuffers_.erase(connection); }

  // Program memory at start: loads page through the same checks as a load
  // over Modbus (CheckPageLoad, is_first_page 0 or 1).  Done, or Refused
  // with the reason ("segment 2: ramp rate must be above 0"); a refused
  // page changes nothing.  Runs no command and counts nothing.
  Outcome RestorePage(const protocol::Page& page);
  // Every loaded page (protocol::Loaded), in page order, as RestorePage
  // takes it back.
  std::vector<protocol::Page> StoredPages() const { return StoredPagesOf(model_); }
  // The same of a model, a staged one among them.
  static std::vector<protocol::Page> StoredPagesOf(const ControllerModel& model);
  // Program memory as it must come back after a restart: every page a load
  // wrote since power-on or the last ClearAllPages (segment_count 1..16),
  // End-first ones among them, whole (all 16 slots), in page order.
  static std::vector<protocol::Page> MemoryPagesOf(const ControllerModel& model);

  // Registers 205 (commands accepted) and 206 (loaded pages) as read now.
  uint16_t CommandCount() const { return commandCount_; }
  uint16_t LoadedPages() const { return model_.LoadedPages(); }

  // The model, for the plant's clock and for tests.
  ControllerModel& Model() { return model_; }
  const ControllerModel& Model() const { return model_; }

 private:
  using PageBuffer = protocol::PageWords;

  // Runs the command on *model; Refused when it cannot run.
  static Outcome RunCommand(const protocol::CommandBlock& command, ControllerModel* model);

  uint8_t unitId_;
  ControllerModel model_;
  // 200..204: the command arguments and the last command code accepted.
  protocol::CommandBlockWords commandRegisters_{};
  uint16_t commandCount_ = 0;
  // Created by a connection's first write; a connection that never wrote
  // reads zeros.
  std::map<ConnectionId, PageBuffer> pageBuffers_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_CONTROLLER_UNIT_H_
