// Where a client connects and how long it waits, checked before a socket or
// a port is opened: the transport an address text names (Modbus TCP, RTU
// over TCP, or RTU on a serial line) and the rest of the settings.  Plain
// functions of their arguments: any thread may call them.
#ifndef SONDEX_CALVION_ADDRESS_CONNECTION_TARGET_H_
#define SONDEX_CALVION_ADDRESS_CONNECTION_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "controller_protocol/outcome.h"
#include "controller_protocol/serial_line.h"
#include "controller_protocol/transport.h"

namespace calvion {

using protocol::Outcome;

using protocol::BitsPerCharacter;
using protocol::CharacterFormat;
using protocol::CharacterFormatName;
using protocol::Parity;
using protocol::SerialLine;
using protocol::SilentInterval;
using protocol::WireTime;

// ModbusTcp: "192.168.10.20", "plc-7.plant.local", "::1"; RtuOverTcp: the
// same after "rtu:"; RtuSerial: a serial device.
using protocol::TransportKind;

// The transport an address text and the port argument name.  host and port
// are set for the two TCP kinds (host as written, an IPv6 address without
// its brackets; a name is resolved only when connecting), serial for
// RtuSerial (where the port argument is the baud rate).
struct Transport {
  TransportKind kind = TransportKind::ModbusTcp;
  std::string host;
  int32_t port = 0;
  SerialLine serial;
};

// The host forms of the grammar, each a plain test of the whole text.
// Dotted-decimal IPv4: four numbers 0..255, no leading zero.
bool IsDottedDecimalIpv4(const std::string& text);
// IPv6 in RFC 4291's text form (hex groups, one "::" at most, a dotted IPv4
// tail), without brackets and without a zone ("%eth0").
bool IsIpv6Address(const std::string& text);
// A host name: at most 253 characters, dot-separated labels of 1..63
// letters, digits and hyphens (no hyphen at either end), the last label
// starting with a letter so that no number passes as a name; COM, or COM and
// digits, in any case, is a serial port's spelling and no name.
bool IsHostName(const std::string& text);

// Which spelling of a serial device an address may use: an absolute path
// (/dev/ttyUSB0) on Linux; COMn or \\.\COMn, n 1..256 with no leading zero,
// on Windows (COM in any case).
enum class DeviceNaming { Posix, Windows };

// Reads the address text and the port argument:
//   a host: a host name, a dotted-decimal   Modbus TCP, port 1..65535
//   IPv4 address, an IPv6 address bare
//   (::1) or in brackets ([::1])
//   rtu: and a host as above (rtu:::1 is    RTU over TCP, port 1..65535
//   rtu: and ::1)
//   a serial device as naming spells it,     RTU on a serial line, the port
//   then optionally ,8E1 ,8O1 ,8N2 or ,8N1   argument its baud, 1200..115200;
//                                            8E1 when no suffix is given
// A host never holds '/', a backslash or a comma, nor spells COMn, so it is
// never read as a serial device.
// Fills *transport and returns Done, or returns Refused with one line that
// names the fault (a malformed address, a framing suffix it does not know,
// a port or a baud rate out of range) and leaves *transport as it was.
Outcome ParseTransport(const std::string& address, int32_t portArgument, DeviceNaming naming,
                       Transport* transport);

// The spelling this build's system gives a serial device.
#if defined(_WIN32)
constexpr DeviceNaming kSystemDeviceNaming = DeviceNaming::Windows;
#else
constexpr DeviceNaming kSystemDeviceNaming = DeviceNaming::Posix;
#endif

// A host and a TCP port as log lines write them: "192.168.10.20:502",
// "plc-7.plant.local:502", an IPv6 address in brackets: "[::1]:502".
std::string HostPort(const std::string& host, int32_t port);

// Where the transport leads, for log lines: HostPort for both TCP kinds, the
// device for a serial line.
std::string Where(const Transport& transport);

// The transport as a debug log's Connect line names it: "127.0.0.1:1502"
// for Modbus TCP, "rtu:[::1]:1502", "/dev/ttyUSB0 9600 8E1".
std::string Describe(const Transport& transport);

// The connection settings as CreateClient received them, unchecked.
struct ClientArguments {
  std::string address;
  int32_t port = 0;  // a TCP port, or a serial line's baud rate
  int32_t slaveId = 0;
  int32_t connectTimeoutMs = 0;
  int32_t responseTimeoutMs = 0;
};

// Where a client connects and how long it waits, once checked.
struct ConnectionTarget {
  Transport transport;
  int32_t slaveId = 0;
  int32_t connectTimeoutMs = 0;   // for the TCP connect; unused on a serial line
  int32_t responseTimeoutMs = 0;  // for each answer, from the request sent
};

// Reads the address and port with ParseTransport (naming as the system
// spells a device), then checks slave 1..247 and both time-outs 1..3600000
// ms.  Fills *target and returns Done, or returns Refused with one line that
// names the first fault, the address before the rest.
Outcome CheckTarget(const ClientArguments& arguments, DeviceNaming naming,
                    ConnectionTarget* target);

}  // namespace calvion

#endif  // SONDEX_CALVION_ADDRESS_CONNECTION_TARGET_H_
