#include "calvion/address/connection_target.h"

#include <cctype>
#include <utility>

namespace calvion {
namespace {

constexpr char kRtuPrefix[] = "rtu:";
constexpr char kWindowsDevicePrefix[] = "\\\\.\\";  // \\.\ before a device name
constexpr int32_t kMaxComPort = 256;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// COMn, n 1..kMaxComPort without a leading zero, COM in any case.
bool IsComPortName(const std::string& name) {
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

Outcome ParseTransport(const std::string& address, int32_t portArgument, DeviceNaming naming,
                       Transport* transport) {
  if (IsDottedDecimalIpv4(address)) {
    Outcome port = CheckPort(portArgument);
    if (!port.ok) return port;
    *transport = Transport{TransportKind::ModbusTcp, address, portArgument, {}};
    return Outcome::Done();
  }
  if (StartsWith(address, kRtuPrefix)) {
    const std::string host = address.substr(std::char_traits<char>::length(kRtuPrefix));
    if (!IsDottedDecimalIpv4(host)) {
      return Outcome::Refused("address \"" + address + "\": \"" + host +
                              "\" is no dotted-decimal IPv4 address");
    }
    Outcome port = CheckPort(portArgument);
    if (!port.ok) return port;
    *transport = Transport{TransportKind::RtuOverTcp, host, portArgument, {}};
    return Outcome::Done();
  }
  const size_t comma = address.find(',');
  const std::string path = DevicePath(address.substr(0, comma), naming);
  if (path.empty()) {
    return Outcome::Refused("address \"" + address +
                            "\" is no dotted-decimal IPv4 address, rtu: address or serial device (" +
                            (naming == DeviceNaming::Posix ? "an absolute path" : "COMn") + ")");
  }
  SerialLine line{path, portArgument, {}};
  if (comma != std::string::npos) {
    const std::string suffix = address.substr(comma + 1);
    if (!protocol::ParseCharacterFormat(suffix, &line.format)) {
      return Outcome::Refused("address \"" + address + "\": framing \"" + suffix + "\" is none of " +
                              protocol::KnownCharacterFormats());
    }
  }
  if (portArgument < protocol::kMinBaud || portArgument > protocol::kMaxBaud) {
    return Outcome::Refused("baud rate " + std::to_string(portArgument) + " outside " +
                            std::to_string(protocol::kMinBaud) + ".." + std::to_string(protocol::kMaxBaud));
  }
  *transport = Transport{TransportKind::RtuSerial, {}, 0, line};
  return Outcome::Done();
}

std::string Where(const Transport& transport) {
  if (transport.kind == TransportKind::RtuSerial) return transport.serial.device;
  return transport.host + ":" + std::to_string(transport.port);
}

Outcome CheckTarget(const ClientArguments& arguments, DeviceNaming naming,
                    ConnectionTarget* target) {
  Transport transport;
  Outcome parsed = ParseTransport(arguments.address, arguments.port, naming, &transport);
  if (!parsed.ok) return parsed;
  if (arguments.slaveId < 1 || arguments.slaveId > 247) return Outcome::Refused("slave outside 1..247");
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
    case TransportKind::RtuSerial: break;
  }
  return Where(transport) + " " + std::to_string(transport.serial.baud) + " " +
         CharacterFormatName(transport.serial.format);
}

}  // namespace calvion
