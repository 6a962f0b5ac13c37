/*
 * Decides which transport an address text names and refuses settings out of range before a
 * connection is tried. CheckTarget calls ParseTransport, which tries the text as a host, then as
 * rtu: and a host, then as a serial device; the first form that fits settles the kind, and with it
 * whether the port argument is a TCP port or a baud rate. HostOf gathers the host tests for the
 * first two forms. Results are built in locals and stored through the output pointer at the end,
 * so a refusal changes nothing. HostPort, Where and Describe turn a transport back into text.
 */
#include "calvion/address/connection_target.h"

#include <cctype>
#include <utility>

namespace calvion {
namespace {

// Matched in lower case only; an address starting with RTU: ends up refused.
constexpr char kRtuPrefix[] = "rtu:";
constexpr char kWindowsDevicePrefix[] = "\\\\.\\";  // \\.\ before a device name
constexpr int32_t kMaxComPort = 256;

bool StartsWith(const std::string& text, const char* prefix) {
  // compare limits its count to the text's length, so a text shorter than the prefix is simply
  // unequal.
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// COMn, n 1..kMaxComPort without a leading zero, COM in any case.
bool IsComPortName(const std::string& name) {
  // Leaves room for one to three digits, so number stays at or below 999 and cannot overflow.
  // COM256 passes, COM257 does not.
  if (name.size() < 4 || name.size() > 6) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  if (name[3] == '0') return false;
  int32_t number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    number = number * 10 + (name[i] - '0');
  }
  return number <= kMaxComPort;
}

// The path the system opens for a device spelled as naming allows, or "".
std::string DevicePath(const std::string& device, DeviceNaming naming) {
  if (naming == DeviceNaming::Posix) {
    return device.size() > 1 && device[0] == '/' ? device : std::string();
  }
  // The prefix is cut off here, all four characters of it, and put back below, so com12 and
  // \\.\COM12 both give \\.\COM12. Windows needs the prefix to open ports above COM9.
  const std::string name =
      StartsWith(device, kWindowsDevicePrefix) ? device.substr(4) : device;
  if (!IsComPortName(name)) return {};
  std::string path = kWindowsDevicePrefix;
  for (char c : name) path += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return path;
}

Outcome CheckPort(int32_t port) {
  if (port < 1 || port > 65535) return Outcome::Refused("port outside 1..65535");
  return Outcome::Done();
}

}  // namespace

bool IsDottedDecimalIpv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    // Stopping after four digits keeps value below 10000 however long the text is; a fourth digit
    // is read just so that the check below can refuse it.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && text[i - digits] == '0') return false;  // would read as octal elsewhere
    ++parts;
    if (parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

namespace {

// Counts the 16-bit groups of one side of an IPv6 address's "::" (the whole
// address when it has none): hex groups of 1..4 digits between colons, the
// last one may be a dotted-decimal IPv4 address (two groups).  False when
// the text is no such list; an empty text is no groups.
bool CountIpv6Groups(const std::string& part, bool mayEndInIpv4, int* groups) {
  *groups = 0;
  // Needed for addresses such as ::1, whose left side is empty. A wholly empty address still fails
  // in IsIpv6Address, because its count is not 8.
  if (part.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t colon = part.find(':', start);
    const std::string group = part.substr(start, colon == std::string::npos ? colon : colon - start);
    if (colon == std::string::npos && mayEndInIpv4 && group.find('.') != std::string::npos) {
      *groups += 2;
      return IsDottedDecimalIpv4(group);
    }
    // An empty group comes from a single colon at either edge, as in 1:2: where start equals the
    // size and substr gives an empty text.
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    ++*groups;
    if (colon == std::string::npos) return true;
    start = colon + 1;
  }
}

// A label of a host name: 1..63 letters, digits and hyphens, no hyphen at
// either end.
bool IsNameLabel(const std::string& label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// COM, or COM and digits, in any case: how a serial port is spelled on
// Windows, so never a host name, whatever the system.
bool LooksLikeComPort(const std::string& text) {
  // The whole text must fit the pattern, so com7 is caught but com7.local is not.
  if (text.size() < 3) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i < 3 ? std::toupper(c) != "COM"[i] : !std::isdigit(c)) return false;
  }
  return true;
}

// What ParseHost finds in a host text, or "" when it is none of them.
std::string HostOf(const std::string& text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    const std::string inside = text.substr(1, text.size() - 2);
    return IsIpv6Address(inside) ? inside : std::string();
  }
  if (IsDottedDecimalIpv4(text) || IsIpv6Address(text) || IsHostName(text)) return text;
  return {};
}

}  // namespace

bool IsIpv6Address(const std::string& text) {
  const size_t gap = text.find("::");
  int head = 0;
  int tail = 0;
  if (gap == std::string::npos) return CountIpv6Groups(text, true, &head) && head == 8;
  // Searching from gap + 1 also finds an overlapping pair, so ::: is refused.
  if (text.find("::", gap + 1) != std::string::npos) return false;
  // The sum stops at 7 because the gap stands for at least one group; 1::2 counts 1 + 1. The left
  // side may not end in IPv4, as it is not the end of the address.
  return CountIpv6Groups(text.substr(0, gap), false, &head) &&
         CountIpv6Groups(text.substr(gap + 2), true, &tail) && head + tail <= 7;
}

bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253 || LooksLikeComPort(text)) return false;
  size_t start = 0;
  for (;;) {
    // A closing dot leaves an empty last label, which IsNameLabel refuses.
    const size_t dot = text.find('.', start);
    const std::string label = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!IsNameLabel(label)) return false;
    // The last label starts with a letter, so that nothing a resolver would
    // read as a number (192.168.10, 127.0.0.01, 0x7f000001) passes as a name.
    if (dot == std::string::npos) return std::isalpha(static_cast<unsigned char>(label[0])) != 0;
    start = dot + 1;
  }
}

Outcome ParseTransport(const std::string& address, int32_t portArgument, DeviceNaming naming,
                       Transport* transport) {
  // An address such as rtu:::1 does not pass as IPv6 here, because r is no hex digit.
  const std::string host = HostOf(address);
  if (!host.empty()) {
    Outcome port = CheckPort(portArgument);
    // Once the text is a host, a bad port ends the parse; no other form is tried.
    if (!port.ok) return port;
    *transport = Transport{TransportKind::ModbusTcp, host, portArgument, {}};
    return Outcome::Done();
  }
  if (StartsWith(address, kRtuPrefix)) {
    const std::string text = address.substr(std::char_traits<char>::length(kRtuPrefix));
    const std::string rtuHost = HostOf(text);
    if (rtuHost.empty()) {
      return Outcome::Refused("address \"" + address + "\": \"" + text +
                              "\" is no host name or IP address");
    }
    Outcome port = CheckPort(portArgument);
    if (!port.ok) return port;
    *transport = Transport{TransportKind::RtuOverTcp, rtuHost, portArgument, {}};
    return Outcome::Done();
  }
  const size_t comma = address.find(',');
  // Without a comma, substr takes the whole address. The first comma ends the device, so a Posix
  // path cannot contain one.
  const std::string path = DevicePath(address.substr(0, comma), naming);
  if (path.empty()) {
    return Outcome::Refused("address \"" + address +
                            "\" is no host name, IP address, rtu: address or serial device (" +
                            (naming == DeviceNaming::Posix ? "an absolute path" : "COMn") + ")");
  }
  // With no suffix, line.format keeps the default of SerialLine.
  SerialLine line{path, portArgument, {}};
  if (comma != std::string::npos) {
    const std::string suffix = address.substr(comma + 1);
    if (!protocol::ParseCharacterFormat(suffix, &line.format)) {
      return Outcome::Refused("address \"" + address + "\": framing \"" + suffix + "\" is none of " +
                              protocol::KnownCharacterFormats());
    }
  }
  // The same argument is a baud rate here: 502 is a valid TCP port but is refused for a serial
  // device. A bad framing suffix is reported before a bad rate.
  if (portArgument < protocol::kMinBaud || portArgument > protocol::kMaxBaud) {
    return Outcome::Refused("baud rate " + std::to_string(portArgument) + " outside " +
                            std::to_string(protocol::kMinBaud) + ".." + std::to_string(protocol::kMaxBaud));
  }
  *transport = Transport{TransportKind::RtuSerial, {}, 0, line};
  return Outcome::Done();
}

std::string HostPort(const std::string& host, int32_t port) {
  // Of the accepted host forms only IPv6 contains a colon, and without brackets its last group
  // would run into the port.
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Where(const Transport& transport) {
  if (transport.kind == TransportKind::RtuSerial) return transport.serial.device;
  return HostPort(transport.host, transport.port);
}

Outcome CheckTarget(const ClientArguments& arguments, DeviceNaming naming,
                    ConnectionTarget* target) {
  // Filled first and moved into *target after the last check, so a refusal leaves *target as it
  // was.
  Transport transport;
  Outcome parsed = ParseTransport(arguments.address, arguments.port, naming, &transport);
  if (!parsed.ok) return parsed;
  if (arguments.slaveId < 1 || arguments.slaveId > 247) return Outcome::Refused("slave outside 1..247");
  // One hour, the upper limit for both time-outs; 0 is refused too, so there is no value for
  // waiting without end.
  const int32_t kMaxTimeoutMs = 3600 * 1000;
  if (arguments.connectTimeoutMs < 1 || arguments.connectTimeoutMs > kMaxTimeoutMs ||
      arguments.responseTimeoutMs < 1 || arguments.responseTimeoutMs > kMaxTimeoutMs) {
    return Outcome::Refused("time-outs outside 1..3600000 ms");
  }
  *target = ConnectionTarget{std::move(transport), arguments.slaveId, arguments.connectTimeoutMs,
                             arguments.responseTimeoutMs};
  return Outcome::Done();
}

std::string Describe(const Transport& transport) {
  switch (transport.kind) {
    case TransportKind::ModbusTcp: return Where(transport);
    case TransportKind::RtuOverTcp: return "rtu:" + Where(transport);
    // Leaves the switch for the return below, which adds the baud rate and framing that Where
    // omits.
    case TransportKind::RtuSerial: break;
  }
  return Where(transport) + " " + std::to_string(transport.serial.baud) + " " +
         CharacterFormatName(transport.serial.format);
}

}  // namespace calvion
