// The controller's commands over one Modbus link, through the register
// map.  Each command is a few transactions under the controller's own lock:
// one write, then reads that confirm from the controller's state that the
// command took effect.
//
// Thread-safety: every member may be called from any thread; calls are
// serialised.  Interrupt does not wait for the lock, so that another thread
// can cut short a call that waits on a controller that stopped answering.
#ifndef SONDEX_CALVION_DEVICE_MODBUS_CONTROLLER_H_
#define SONDEX_CALVION_DEVICE_MODBUS_CONTROLLER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calvion/link/modbus_link.h"
#include "calvion/log/debug_log.h"
#include "calvion/address/connection_target.h"
#include "controller_protocol/command_block.h"
#include "controller_protocol/live_fields.h"
#include "controller_protocol/page.h"
#include "controller_protocol/register_map.h"

namespace calvion {

// One poll of the live values: the record as the wire held it, and the
// addresses of the values the controller answered with an exception (their
// fields in wire are 0).  api/device_records.h turns it into the C record.
struct LiveReading {
  protocol::LiveRecord wire;
  std::vector<uint16_t> unread;
};

class ModbusController final {
 public:
  // Speaks to target over carrier (CarrierSource), the link tuned as
  // tuning says; the link writes to log.
  ModbusController(ConnectionTarget target, std::unique_ptr<Carrier> carrier, DebugLog log,
                   LinkTuning tuning = LinkTuning());

  // Opens the connection and checks the controller's identity (see
  // ModbusLink::Open).
  Outcome Open();
  void Close();

  // Each returns Done only once the controller confirmed the command; a
  // refused command (Modbus exception 3) changes nothing on the controller.
  Outcome SetPoint(double sv, int32_t autoMode);
  // Checks the page first (CheckPageLoad), writes it into the page buffer
  // and loads it in one write, then reads it back from program memory.
  Outcome LoadPage(const protocol::Page& load);
  Outcome ClearAllPages();
  Outcome StartProgram(int32_t page, int32_t autoMode);
  Outcome StopProgram();

  // One reading from three reads (0..30, 273, 2066).  An exception to the
  // read of 273 or 2066 puts only that address in unread.  False, with
  // *reading cleared and *why set, when the live block could not be read or
  // a read failed otherwise.  Opens the connection when it is closed.
  bool Poll(LiveReading* reading, std::string* why);

  // From any thread, without the lock; see ModbusLink::Interrupt.
  void Interrupt() { link_.Interrupt(); }

 private:
  // Ready, then one write of the command block from the first register
  // its command takes to 204 (protocol::FirstRegisterOf); with mutex_ held.
  Outcome RunCommand(const protocol::CommandBlock& command, const char* name);
  // Runs a command that takes no arguments, then reads one register and
  // refuses unless confirms accepts what the controller shows there.
  Outcome CommandThenCheck(protocol::CommandCode code, const char* name, uint16_t stateRegister,
                           const char* stateName, bool (*confirms)(uint16_t));

  std::mutex mutex_;
  ModbusLink link_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_DEVICE_MODBUS_CONTROLLER_H_
