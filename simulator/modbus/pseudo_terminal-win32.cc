/*
 * Refuses any pseudo-terminal: returns null with an error that points to a serial port instead.
 */
#include "simulator/modbus/line_carrier.h"

namespace sim {

std::unique_ptr<Carrier> OpenPseudoTerminal(boost::asio::io_context&, const protocol::SerialLine&, std::string*,
                                            std::string* error) {
  *error = "--pty: pseudo-terminals exist on Linux only; give --serial COMn";
  return nullptr;
}

}  // namespace sim
