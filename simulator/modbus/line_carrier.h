// Opening the serial line controller-sim serves: a serial device (Asio's
// serial_port: a tty path on Linux, COMn or \\.\COMn on Windows) set to the
// line's baud rate and framing, or a pseudo-terminal (POSIX only) whose
// slave a client opens.  Io thread, at start-up.
#ifndef SONDEX_SIMULATOR_MODBUS_LINE_CARRIER_H_
#define SONDEX_SIMULATOR_MODBUS_LINE_CARRIER_H_

#include <memory>
#include <string>

#include <boost/asio.hpp>

#include "controller_protocol/serial_line.h"
#include "simulator/modbus/carrier.h"

namespace sim {

// Opens line.device raw, at line.baud and line.format, without flow
// control.  Returns null with *error set to one line when the device cannot
// be opened or refuses a setting.
std::unique_ptr<Carrier> OpenSerialDevice(boost::asio::io_context& io, const protocol::SerialLine& line,
                                          std::string* error);

// Creates a pseudo-terminal and keeps its master as the carrier; the slave
// path goes to *slavePath ("/dev/pts/N").  The carrier also holds the slave
// open, raw, at line.baud where the system knows that rate, so that a
// client may close and reopen it and the master never sees a hang-up.  A
// pty carries no parity: none is asked for, and line.format sets only the
// character time.  Returns null with *error set on Windows and when the
// system has no pty to give.
std::unique_ptr<Carrier> OpenPseudoTerminal(boost::asio::io_context& io, const protocol::SerialLine& line,
                                            std::string* slavePath, std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_LINE_CARRIER_H_
