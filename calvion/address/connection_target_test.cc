/*
 * Checks, with tables of cases, how address text and the number beside it become a transport, and
 * which one-line reason comes back when they do not. Accepted addresses run as one named test per
 * row, while refused ones loop inside a single test that completes the longer messages from shared
 * endings. Later tests go one level up, to whole client arguments with slave and time-outs, and
 * then to the two text forms a parsed transport takes.
 */
#include "calvion/address/connection_target.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace calvion {
namespace {

// One row of the accepting table: address, port and naming go into the parser, and the fields from
// kind on are what must come out. Rows are written positionally, so moving a field here changes
// the meaning of the whole table.
struct Accepted {
  // Becomes the last part of the generated test's name, so it has to be unique in the table and
  // free of spaces and punctuation.
  const char* name;
  const char* address;
  // Carries either a TCP port or a baud rate, as the parser's single number does: 9600 beside
  // /dev/ttyUSB0 is expected back as the baud rate, 502 beside an IP address as the port.
  int32_t port;
  DeviceNaming naming;
  TransportKind kind;
  const char* host;
  const char* device;
  // Compared only in serial rows, which is why the TCP rows leave it as {}.
  CharacterFormat format;
};

const CharacterFormat k8E1{8, Parity::Even, 1};
const CharacterFormat k8O1{8, Parity::Odd, 1};
const CharacterFormat k8N2{8, Parity::None, 2};
const CharacterFormat k8N1{8, Parity::None, 1};

// The Windows serial rows expect the device in its full form whatever was typed, so com256 comes
// out with the device prefix and in upper case. Hosts keep their spelling, as the mixed case in
// 2001:DB8:0:0:8:800:200C:417a shows, but lose the rtu: prefix and any brackets: both rtu:::1 and
// rtu:[::1] leave ::1.
const Accepted kAccepted[] = {
    {"ModbusTcp", "192.168.10.20", 502, DeviceNaming::Posix, TransportKind::ModbusTcp,
     "192.168.10.20", "", {}},
    {"RtuOverTcp", "rtu:127.0.0.1", 4001, DeviceNaming::Posix, TransportKind::RtuOverTcp,
     "127.0.0.1", "", {}},
    {"SerialDefaultsTo8E1", "/dev/ttyUSB0", 9600, DeviceNaming::Posix, TransportKind::RtuSerial, "",
     "/dev/ttyUSB0", k8E1},
    {"Serial8N1", "/dev/ttyUSB0,8N1", 19200, DeviceNaming::Posix, TransportKind::RtuSerial, "",
     "/dev/ttyUSB0", k8N1},
    {"Serial8O1LowestBaud", "/dev/serial/by-id/usb-adapter,8O1", 1200, DeviceNaming::Posix,
     TransportKind::RtuSerial, "", "/dev/serial/by-id/usb-adapter", k8O1},
    {"Serial8N2HighestBaud", "/dev/pts/3,8N2", 115200, DeviceNaming::Posix,
     TransportKind::RtuSerial, "", "/dev/pts/3", k8N2},
    {"Serial8E1Spelled", "/dev/ttyS0,8E1", 38400, DeviceNaming::Posix, TransportKind::RtuSerial, "",
     "/dev/ttyS0", k8E1},
    {"WindowsComPort", "COM3", 9600, DeviceNaming::Windows, TransportKind::RtuSerial, "",
     "\\\\.\\COM3", k8E1},
    {"WindowsDevicePath", "\\\\.\\COM12,8N1", 19200, DeviceNaming::Windows,
     TransportKind::RtuSerial, "", "\\\\.\\COM12", k8N1},
    {"WindowsLowerCaseHighestPort", "com256", 9600, DeviceNaming::Windows,
     TransportKind::RtuSerial, "", "\\\\.\\COM256", k8E1},
    {"WindowsTcpAsEverywhere", "rtu:10.0.0.1", 502, DeviceNaming::Windows,
     TransportKind::RtuOverTcp, "10.0.0.1", "", {}},
    {"HostName", "plc-7.plant.local", 502, DeviceNaming::Posix, TransportKind::ModbusTcp,
     "plc-7.plant.local", "", {}},
    {"SingleLabelNameOnWindows", "localhost", 502, DeviceNaming::Windows, TransportKind::ModbusTcp,
     "localhost", "", {}},
    {"NameOfLongestLabelDigitsFirst",
     "7xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxb.Local", 1,
     DeviceNaming::Posix, TransportKind::ModbusTcp,
     "7xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxb.Local", "", {}},
    // No slash, so no device on Linux: a name, which Connect then resolves.
    {"DeviceWithoutItsPathIsAName", "ttyUSB0", 502, DeviceNaming::Posix,
     TransportKind::ModbusTcp, "ttyUSB0", "", {}},
    // Only COM and digits spell a port.
    {"ComAndLettersIsAName", "COMX", 502, DeviceNaming::Windows, TransportKind::ModbusTcp, "COMX",
     "", {}},
    {"Ipv6Loopback", "::1", 65535, DeviceNaming::Posix, TransportKind::ModbusTcp, "::1", "", {}},
    {"Ipv6InBrackets", "[::1]", 502, DeviceNaming::Windows, TransportKind::ModbusTcp, "::1", "", {}},
    {"Ipv6AllGroups", "2001:DB8:0:0:8:800:200C:417a", 502, DeviceNaming::Posix,
     TransportKind::ModbusTcp, "2001:DB8:0:0:8:800:200C:417a", "", {}},
    {"Ipv6Ipv4Tail", "::ffff:192.168.10.20", 502, DeviceNaming::Posix, TransportKind::ModbusTcp,
     "::ffff:192.168.10.20", "", {}},
    {"Ipv6GapAtTheEnd", "[fe80::]", 502, DeviceNaming::Posix, TransportKind::ModbusTcp, "fe80::",
     "", {}},
    {"RtuHostName", "rtu:plc-7.plant.local", 4001, DeviceNaming::Posix, TransportKind::RtuOverTcp,
     "plc-7.plant.local", "", {}},
    {"RtuIpv6InBrackets", "rtu:[::1]", 4001, DeviceNaming::Windows, TransportKind::RtuOverTcp,
     "::1", "", {}},
    {"RtuIpv6Bare", "rtu:::1", 4001, DeviceNaming::Posix, TransportKind::RtuOverTcp, "::1", "",
     {}},
};

// Google Test finds this by argument-dependent lookup and prints the row's name in its messages,
// where it would otherwise dump raw bytes. It has to stay in the namespace of Accepted to be
// found.
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }

class AcceptedAddress : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddress, ParsesIntoTheTransportItNames) {
  const Accepted& c = GetParam();
  Transport transport;
  const Outcome outcome = ParseTransport(c.address, c.port, c.naming, &transport);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(transport.kind, c.kind);
  EXPECT_EQ(transport.host, c.host);
  EXPECT_EQ(transport.serial.device, c.device);
  if (c.kind == TransportKind::RtuSerial) {
    EXPECT_EQ(transport.port, 0);
    EXPECT_EQ(transport.serial.baud, c.port);
    EXPECT_EQ(transport.serial.format.dataBits, c.format.dataBits);
    EXPECT_EQ(transport.serial.format.parity, c.format.parity);
    EXPECT_EQ(transport.serial.format.stopBits, c.format.stopBits);
  } else {
    EXPECT_EQ(transport.port, c.port);
    EXPECT_EQ(transport.serial.baud, 0);
  }
}

// Gives the suite its rows; each runs under a name such as
// Grammar/AcceptedAddress.ParsesIntoTheTransportItNames/Serial8N1, so a single row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Grammar, AcceptedAddress, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                           return std::string(info.param.name);
                         });

// One row of the refusing table. The address is a std::string, not a pointer, because some rows
// compute it, such as the one from NameOfLength(254), and the row has to own that text.
struct Refused {
  std::string address;
  int32_t port;
  DeviceNaming naming;
  // Full text, or a shorthand the loop completes: empty stands for the general malformed-address
  // message, and text with a framing clause stops just before the quote that closes the framing.
  const char* reason;
};

const char kNoPosixAddress[] =
    "\" is no host name, IP address, rtu: address or serial device (an absolute path)";
const char kNoWindowsAddress[] =
    "\" is no host name, IP address, rtu: address or serial device (COMn)";

// Labels of 63 characters, the last shorter, length characters in all.
std::string NameOfLength(size_t length) {
  // For 253 the loop adds three pieces of 64 characters, taking the remainder from 253 to 189, 125
  // and 61, and the tail is 61 letters. For 254 the tail is 62, so no label is over 63 characters
  // and the total length alone is what gets the name refused.
  std::string name;
  while (length - name.size() > 64) name += std::string(63, 'a') + ".";
  return name + std::string(length - name.size(), 'b');
}

TEST(AddressGrammar, TakesANameOf253CharactersAtMost) {
  Transport transport;
  // Checks the helper itself first: were it off by one, the two parses below would test the wrong
  // side of the limit.
  ASSERT_EQ(NameOfLength(253).size(), 253u);
  EXPECT_TRUE(ParseTransport(NameOfLength(253), 502, DeviceNaming::Posix, &transport).ok);
  EXPECT_EQ(transport.host, NameOfLength(253));
  EXPECT_FALSE(ParseTransport(NameOfLength(254), 502, DeviceNaming::Posix, &transport).ok);
}

std::string Malformed(const std::string& address, DeviceNaming naming) {
  return "address \"" + address +
         (naming == DeviceNaming::Posix ? kNoPosixAddress : kNoWindowsAddress);
}

// Every refusal of the grammar, with the one line the debug log shows; a
// refusal names the first fault, the address before the baud rate.
TEST(AddressGrammar, RefusesEachMalformedAddressWithTheFaultNamed) {
  const DeviceNaming posix = DeviceNaming::Posix;
  const DeviceNaming windows = DeviceNaming::Windows;
  const std::string framings = "\" is none of 8E1, 8O1, 8N2, 8N1";
  // Many rows sit one step past a limit: COM257 against the accepted com256, 1199 and 115201
  // around the baud range, seven and nine IPv6 groups around the eight needed, and a first label
  // of 64 characters against 63. Reasons for rtu: rows quote the address twice, first whole and
  // then without its prefix.
  const Refused cases[] = {
      {"", 502, posix, ""},
      {"192.168.10", 502, posix, ""},
      {"127.0.0.01", 502, posix, ""},
      {"0x7f000001", 502, posix, ""},
      {"plc.7", 502, posix, ""},
      {"192.168.10.20,8E1", 502, posix, ""},
      {"plc-7.local,8E1", 502, posix, ""},
      {"plc_7.local", 502, posix, ""},
      {"-plc.local", 502, posix, ""},
      {"plc-.local", 502, posix, ""},
      {"plc..local", 502, posix, ""},
      {"plc.local.", 502, posix, ""},
      {".local", 502, posix, ""},
      {"p" + std::string(63, 'l') + ".local", 502, posix, ""},
      {NameOfLength(254), 502, posix, ""},
      {"[127.0.0.1]", 502, posix, ""},
      {"[localhost]", 502, posix, ""},
      {"[::1", 502, posix, ""},
      {"::1]", 502, posix, ""},
      {"[]", 502, posix, ""},
      {":::1", 502, posix, ""},
      {"1::2::3", 502, posix, ""},
      {"1:2:3:4:5:6:7:8:9", 502, posix, ""},
      {"1:2:3:4:5:6:7", 502, posix, ""},
      {"1:2:3:4::5:6:7:8", 502, posix, ""},
      {"12345::1", 502, posix, ""},
      {"::g", 502, posix, ""},
      {":1", 502, posix, ""},
      {"fe80::1%eth0", 502, posix, ""},
      {"::1.2.3", 502, posix, ""},
      {"/", 9600, posix, ""},
      {"COM3", 502, posix, ""},
      {"com12", 502, posix, ""},
      {"RTU:127.0.0.1", 502, posix, ""},
      {" /dev/ttyUSB0", 9600, posix, ""},
      {"COM0", 9600, windows, ""},
      {"COM03", 9600, windows, ""},
      {"COM257", 9600, windows, ""},
      {"COM", 9600, windows, ""},
      {"COM3 ", 9600, windows, ""},
      {"\\\\.\\COM", 9600, windows, ""},
      {"\\\\.\\LPT1", 9600, windows, ""},
      {"\\\\?\\COM3", 9600, windows, ""},
      {"/dev/ttyUSB0", 9600, windows, ""},
      {"rtu:", 502, posix, "address \"rtu:\": \"\" is no host name or IP address"},
      {"rtu:127.0.0.1,8E1", 502, posix,
       "address \"rtu:127.0.0.1,8E1\": \"127.0.0.1,8E1\" is no host name or IP address"},
      {"rtu:COM3", 9600, windows, "address \"rtu:COM3\": \"COM3\" is no host name or IP address"},
      {"rtu:/dev/ttyUSB0", 9600, posix,
       "address \"rtu:/dev/ttyUSB0\": \"/dev/ttyUSB0\" is no host name or IP address"},
      {"rtu:[::1", 502, posix, "address \"rtu:[::1\": \"[::1\" is no host name or IP address"},
      {"rtu::::1", 502, posix, "address \"rtu::::1\": \":::1\" is no host name or IP address"},
      {"rtu:rtu:::1", 502, posix,
       "address \"rtu:rtu:::1\": \"rtu:::1\" is no host name or IP address"},
      {"/dev/ttyUSB0,7E1", 9600, posix, "address \"/dev/ttyUSB0,7E1\": framing \"7E1"},
      {"/dev/ttyUSB0,8e1", 9600, posix, "address \"/dev/ttyUSB0,8e1\": framing \"8e1"},
      {"/dev/ttyUSB0,", 9600, posix, "address \"/dev/ttyUSB0,\": framing \""},
      {"/dev/ttyUSB0,8E1,8N1", 9600, posix, "address \"/dev/ttyUSB0,8E1,8N1\": framing \"8E1,8N1"},
      {"/dev/ttyUSB0,7E1", 300, posix, "address \"/dev/ttyUSB0,7E1\": framing \"7E1"},
      {"COM3,8X1", 9600, windows, "address \"COM3,8X1\": framing \"8X1"},
      {"/dev/ttyUSB0", 1199, posix, "baud rate 1199 outside 1200..115200"},
      {"/dev/ttyUSB0,8N1", 115201, posix, "baud rate 115201 outside 1200..115200"},
      {"/dev/ttyUSB0", 0, posix, "baud rate 0 outside 1200..115200"},
      {"COM3", -9600, windows, "baud rate -9600 outside 1200..115200"},
      {"127.0.0.1", 0, posix, "port outside 1..65535"},
      {"127.0.0.1", 65536, windows, "port outside 1..65535"},
      {"rtu:127.0.0.1", 70000, posix, "port outside 1..65535"},
      {"localhost", 0, posix, "port outside 1..65535"},
      {"[::1]", 65536, windows, "port outside 1..65535"},
      {"rtu:::1", 70000, posix, "port outside 1..65535"},
  };
  for (const Refused& c : cases) {
    std::string expected = c.reason;
    if (expected.empty()) {
      expected = Malformed(c.address, c.naming);
    } else if (expected.find(": framing \"") != std::string::npos) {
      // Adds the closing quote and the list of choices, so a row ending in framing "7E1 becomes
      // framing "7E1" is none of 8E1, 8O1, 8N2, 8N1.
      expected += framings;
    }
    Transport transport;
    // A marker that must survive the call, which shows that a refused parse does not touch the
    // host.
    transport.host = "untouched";
    const Outcome outcome = ParseTransport(c.address, c.port, c.naming, &transport);
    EXPECT_FALSE(outcome.ok) << c.address;
    EXPECT_EQ(outcome.reason, expected) << c.address;
    EXPECT_EQ(transport.host, "untouched") << c.address;
  }
}

// What Connect checks: the address by the grammar above (naming as the
// system spells a device), then slave and time-outs; one line names the
// first fault, and a refused target leaves *target as it was.
TEST(CheckTarget, TakesEveryTransportAndNamesTheFirstFault) {
  struct Case {
    // In order: address, port or baud rate, slave, connect time-out and response time-out, both in
    // milliseconds.
    ClientArguments arguments;
    const char* reason;  // "" when accepted
  };
  const Case cases[] = {
      {{"127.0.0.1", 502, 1, 1000, 1000}, ""},
      {{"255.255.255.255", 65535, 247, 3600000, 1}, ""},
      {{"rtu:127.0.0.1", 502, 1, 1000, 1000}, ""},
      {{"/dev/ttyUSB0,8N1", 9600, 1, 1000, 1000}, ""},
      {{"localhost", 502, 1, 1000, 1000}, ""},
      {{"rtu:[::1]", 502, 1, 1000, 1000}, ""},
      {{"local host", 502, 1, 1000, 1000},
       "address \"local host\" is no host name, IP address, rtu: address or serial device "
       "(an absolute path)"},
      {{"127.0.0.01", 0, 0, 0, 0},
       "address \"127.0.0.01\" is no host name, IP address, rtu: address or serial device "
       "(an absolute path)"},
      {{"/dev/ttyUSB0,7E1", 300, 0, 0, 0},
       "address \"/dev/ttyUSB0,7E1\": framing \"7E1\" is none of 8E1, 8O1, 8N2, 8N1"},
      {{"/dev/ttyUSB0", 300, 0, 0, 0}, "baud rate 300 outside 1200..115200"},
      {{"127.0.0.1", 0, 0, 0, 0}, "port outside 1..65535"},
      {{"127.0.0.1", 502, 248, 0, 0}, "slave outside 1..247"},
      {{"/dev/ttyUSB0", 9600, 0, 1000, 1000}, "slave outside 1..247"},
      {{"127.0.0.1", 502, 1, 0, 1000}, "time-outs outside 1..3600000 ms"},
      {{"rtu:127.0.0.1", 502, 1, 1000, 3600001}, "time-outs outside 1..3600000 ms"},
  };
  for (const Case& c : cases) {
    ConnectionTarget target;
    // Lies outside the slave range 1..247, so no accepted row can leave this value behind.
    target.slaveId = -1;
    const Outcome outcome = CheckTarget(c.arguments, DeviceNaming::Posix, &target);
    EXPECT_EQ(outcome.ok, c.reason[0] == '\0') << c.arguments.address;
    EXPECT_EQ(outcome.reason, c.reason) << c.arguments.address;
    EXPECT_EQ(target.slaveId, outcome.ok ? c.arguments.slaveId : -1) << c.arguments.address;
  }
  ConnectionTarget serial;
  // The numbers all differ, so two fields filled the wrong way round would show in the checks
  // below.
  ASSERT_TRUE(CheckTarget({"/dev/pts/3,8O1", 19200, 7, 500, 300}, DeviceNaming::Posix, &serial).ok);
  EXPECT_EQ(serial.transport.kind, TransportKind::RtuSerial);
  EXPECT_EQ(serial.transport.serial.device, "/dev/pts/3");
  EXPECT_EQ(serial.transport.serial.baud, 19200);
  EXPECT_EQ(serial.transport.serial.format.parity, Parity::Odd);
  EXPECT_EQ(serial.connectTimeoutMs, 500);
  EXPECT_EQ(serial.responseTimeoutMs, 300);
  // A serial line is named by its device alone, without framing or baud rate; the TCP form further
  // down adds the port but leaves out rtu:.
  EXPECT_EQ(Where(serial.transport), "/dev/pts/3");
  ConnectionTarget rtu;
  ASSERT_TRUE(CheckTarget({"rtu:127.0.0.1", 4001, 1, 1000, 1000}, DeviceNaming::Posix, &rtu).ok);
  EXPECT_EQ(rtu.transport.kind, TransportKind::RtuOverTcp);
  EXPECT_EQ(Where(rtu.transport), "127.0.0.1:4001");
}

// Log lines write an IPv6 address in brackets, so that its port stands
// apart; a name and an IPv4 address as given.
TEST(Describe, WritesIpv6InBracketsAndNamesAsGiven) {
  // The second field is the endpoint alone, while the third keeps rtu: in front when the transport
  // has it: rtu:::1 with port 1502 gives [::1]:1502 and rtu:[::1]:1502. The output gets its
  // brackets whether or not the input had them.
  const struct {
    const char* address;
    const char* where;
    const char* described;
  } cases[] = {
      {"::1", "[::1]:1502", "[::1]:1502"},
      {"rtu:::1", "[::1]:1502", "rtu:[::1]:1502"},
      {"rtu:[2001:db8::7]", "[2001:db8::7]:1502", "rtu:[2001:db8::7]:1502"},
      {"plc-7.plant.local", "plc-7.plant.local:1502", "plc-7.plant.local:1502"},
      {"rtu:localhost", "localhost:1502", "rtu:localhost:1502"},
      {"127.0.0.1", "127.0.0.1:1502", "127.0.0.1:1502"},
  };
  for (const auto& c : cases) {
    Transport transport;
    ASSERT_TRUE(ParseTransport(c.address, 1502, DeviceNaming::Posix, &transport).ok) << c.address;
    EXPECT_EQ(Where(transport), c.where) << c.address;
    EXPECT_EQ(Describe(transport), c.described) << c.address;
  }
}

}  // namespace
}  // namespace calvion
