// The controller's commands over one Modbus link, through the register
// map.  Each command is a few transactions under the controller's own lock:
// one write, then reads that confirm from the controller's state that the
// command took effect.
//
// Thread-safety: every member may be called from any thread; calls are
// serialised.  Interrupt does not wait for the lock, so that another thread
// can cut short a call that waits on a controller that stopped answering.
#ifndef SONDEX_CALVION_MODBUS_CONTROLLER_H_
#define SONDEX_CALVION_MODBUS_CONTROLLER_H_

#include <memory>
#include <mutex>

#include "calvion/connection_target.h"
#include "calvion/modbus_link.h"
#include "controller_protocol/command_block.h"
#include "controller_protocol/page.h"
#include "controller_protocol/register_map.h"
#include "device_api/calvion_api.h"

namespace calvion {

class ModbusController final {
 public:
  // Speaks to target over carrier (NewCarrier).
  ModbusController(ConnectionTarget target, std::unique_ptr<Carrier> carrier, LinkLog log);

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

  // One record from three reads (0..30, 273, 2066).  A flag is set only for
  // a value that was read, the position fields only while register 7 says
  // they mean something; an exception to the read of 273 or 2066 clears only
  // that flag.  False, with every flag 0, when the live block could not be
  // read or a read failed otherwise.  Opens the connection when it is closed.
  bool Poll(TemperatureTelemetry* record, std::string* why);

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

#endif  // SONDEX_CALVION_MODBUS_CONTROLLER_H_
