/*
 * Opens a serial device, applies the line's settings one at a time and hands the port over as a
 * carrier. The first step that fails ends the attempt with a message naming that step, and the
 * local port closes as it goes out of scope.
 */
#include "simulator/modbus/line_carrier.h"

namespace sim {

std::unique_ptr<Carrier> OpenSerialDevice(boost::asio::io_context& io, const protocol::SerialLine& line,
                                          std::string* error) {
  using boost::asio::serial_port;
  serial_port port(io);
  boost::system::error_code ec;
  // Holds ec by reference, so the message carries the error of the call that has just failed.
  const auto fail = [&](const std::string& what) {
    *error = "cannot open serial line " + line.device + ": " + what + ": " + ec.message();
    return nullptr;
  };
  // Opened first, since the options can only be set on an open port.
  port.open(line.device, ec);
  if (ec) return fail("open");
  const serial_port::parity::type parity = line.format.parity == protocol::Parity::Even ? serial_port::parity::even
                                           : line.format.parity == protocol::Parity::Odd
                                               ? serial_port::parity::odd
                                               : serial_port::parity::none;
  port.set_option(serial_port::baud_rate(static_cast<unsigned>(line.baud)), ec);
  if (ec) return fail("baud rate " + std::to_string(line.baud));
  port.set_option(serial_port::character_size(static_cast<unsigned>(line.format.dataBits)), ec);
  // The three framing settings share one error report. Each call overwrites ec, so the next runs
  // only while it is clear; otherwise a later success would hide an earlier refusal.
  if (!ec) port.set_option(serial_port::parity(parity), ec);
  if (!ec) {
    port.set_option(serial_port::stop_bits(line.format.stopBits == 2 ? serial_port::stop_bits::two
                                                                      : serial_port::stop_bits::one),
                    ec);
  }
  if (ec) return fail("framing " + protocol::CharacterFormatName(line.format));
  port.set_option(serial_port::flow_control(serial_port::flow_control::none), ec);
  if (ec) return fail("flow control");
  // The move passes ownership of the open port to the carrier, so the local's destructor no longer
  // closes it.
  return std::make_unique<StreamCarrier<serial_port>>(std::move(port));
}

}  // namespace sim
