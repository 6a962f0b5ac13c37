/*
 * Checks controller-sim's command-line parser from the outside: argument lists go in through a
 * small helper, and the filled SimOptions or the exact error line is compared with what is
 * expected. The first test covers accepted lines and defaults, the second a table of refused
 * lines, and the third parts of the usage text. The expected strings are compared to the letter,
 * so a change of wording, limits or fault kinds in the parser has to be made here too. The tests
 * share no state: each parse starts from a new SimOptions.
 */
#include "simulator/main/sim_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Parses arguments after the program's name; "" when they are accepted.
std::string Parse(std::vector<std::string> arguments, SimOptions* options) {
  // The parser reads from argv[1], so a program name has to fill slot 0; with no arguments argc is
  // then 1.
  std::vector<const char*> argv = {"controller-sim"};
  // The pointers borrow from the strings in the by-value parameter, which outlives the parse.
  // Taking each argument by reference matters: a copy in the loop variable would be gone before
  // argv is read.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::string error;
  if (!ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options, &error)) return error;
  return "";
}

// Parses one set of options in both spellings and expects the same result, then checks defaults,
// the help flags, repeated options and the echo flag.
TEST(SimOptions, EveryOptionTakesItsValueAfterAnEqualsSignOrAsTheNextArgument) {
  // The values depend on one another in one place: the fault names unit 3, which is accepted only
  // because the --units list contains 3. Dropping 3 from that list would make the whole line fail
  // with "unit 3 is not served".
  const std::vector<std::pair<std::string, std::string>> given = {
      {"--listen", "[::1]:0"},     {"--units", "1,3,5-7"},      {"--coupling", "0.25"},
      {"--speed", "60"},           {"--trace", "run.csv"},      {"--memory", "plant.json"},
      {"--idle-timeout", "2.5"},   {"--max-connections", "7"},  {"--reply-delay-ms", "300"},
      {"--stop-answering-after", "10"}, {"--drop-after", "5"},  {"--exception", "23:4"},
      {"--http", "127.0.0.1:8080"}, {"--fault", "3:sensor-break@100"},
  };
  // The same pairs in both spellings: the first pair becomes "--listen", "[::1]:0" in apart and
  // "--listen=[::1]:0" in joined.
  std::vector<std::string> apart, joined;
  for (const auto& [name, value] : given) {
    apart.insert(apart.end(), {name, value});
    joined.push_back(name + "=" + value);
  }
  for (const auto& arguments : {apart, joined}) {
    // A new object for each spelling, so that the second pass cannot succeed on values left by the
    // first, and the fault lists are counted from empty.
    SimOptions o;
    ASSERT_EQ("", Parse(arguments, &o)) << arguments.front();
    // The brackets only keep the colons of an IPv6 address apart from the one before the port, and
    // are not part of the stored address.
    EXPECT_EQ("::1", o.modbus.address);
    EXPECT_EQ(0, o.modbus.port);
    // A range is expanded where it stands in the list: 5-7 becomes 5, 6, 7 after 1 and 3.
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 5, 6, 7}), o.units);
    // Exact comparison of doubles works here because 0.25, like 2.5 below, has an exact binary
    // form; a value such as 0.1 would need more care.
    EXPECT_EQ(0.25, o.coupling);
    EXPECT_EQ(60, o.modbus.speed);
    EXPECT_EQ("run.csv", o.traceFile);
    EXPECT_EQ("plant.json", o.memoryFile);
    EXPECT_EQ(2.5, o.modbus.idleSeconds);
    EXPECT_EQ(7, o.modbus.maxConnections);
    EXPECT_EQ(10, o.modbus.stopAnsweringAfter);
    EXPECT_EQ("127.0.0.1", o.httpAddress);
    EXPECT_EQ(8080, o.httpPort);
    // ASSERT rather than EXPECT: the next lines index the vector, which must not happen if it is
    // empty.
    ASSERT_EQ(1u, o.scheduledFaults.size());
    EXPECT_EQ(FaultKind::SensorBreak, o.scheduledFaults[0].change.kind);
    EXPECT_EQ(100, o.scheduledFaults[0].atSeconds);
    // The fault options are the fault state at start-up, in the order given.
    ASSERT_EQ(3u, o.initialFaults.size());
    // The indexes follow the command line: reply delay, drop, exception. --stop-answering-after
    // stands between the first two but adds no entry, because its count goes to
    // modbus.stopAnsweringAfter, checked above.
    EXPECT_EQ(FaultKind::ReplyDelay, o.initialFaults[0].kind);
    EXPECT_EQ(300, o.initialFaults[0].value);
    EXPECT_EQ(FaultKind::DropAfter, o.initialFaults[1].kind);
    EXPECT_EQ(5, o.initialFaults[1].value);
    EXPECT_EQ(FaultKind::Exception, o.initialFaults[2].kind);
    // "23:4" is split at the colon: 23 is the address and 4, the exception code, goes into value.
    EXPECT_EQ(23, o.initialFaults[2].address);
    EXPECT_EQ(4, o.initialFaults[2].value);
    EXPECT_FALSE(o.help);
  }
  SimOptions defaults;
  ASSERT_EQ("", Parse({}, &defaults));
  EXPECT_EQ("127.0.0.1", defaults.modbus.address);
  EXPECT_EQ(1502, defaults.modbus.port);
  EXPECT_EQ(std::vector<uint8_t>{1}, defaults.units);
  // The default lies outside what the option accepts ("-1" is refused in the table below), so it
  // cannot be confused with a count given by the user.
  EXPECT_EQ(-1, defaults.modbus.stopAnsweringAfter);
  EXPECT_TRUE(defaults.initialFaults.empty());
  // The flag comes after a valid option, and a value attached to it, as in "--help=yes", does not
  // make it an error.
  for (const char* flag : {"-h", "--help", "--help=yes"}) {
    SimOptions help;
    ASSERT_EQ("", Parse({"--speed", "2", flag}, &help)) << flag;
    EXPECT_TRUE(help.help) << flag;
  }
  // An option given twice: the last value counts, as before.
  SimOptions twice;
  // The second value replaces the first instead of joining it: units ends as {4}, not {3, 4}.
  // Mixing the spellings shows that both reach the same setting.
  ASSERT_EQ("", Parse({"--slave", "3", "--slave=4"}, &twice));
  EXPECT_EQ(std::vector<uint8_t>{4}, twice.units);
  // A serial line's echo: off unless asked for, and only on a line (a
  // pseudo-terminal is refused on Windows whatever else is given).
  EXPECT_FALSE(defaults.modbus.echo);
#ifdef _WIN32
  const std::vector<const char*> lines = {"--serial=COM3"};
#else
  const std::vector<const char*> lines = {"--pty", "--serial=/dev/ttyS0"};
#endif
  for (const char* line : lines) {
    SimOptions echo;
    // --echo comes after the line option here; without such an option it is refused, as the table
    // below shows.
    ASSERT_EQ("", Parse({line, "--echo"}, &echo)) << line;
    EXPECT_TRUE(echo.modbus.echo) << line;
  }
}

// Every bad command line the tests know, with its one line; the process
// prints it after "controller-sim: " with exit code 2
// (tests/integration/controller_sim_test.cc).
TEST(SimOptions, ABadOptionIsOneLineNamingItAndWhatItExpects) {
  // Starts with the closing quote, so each case adds only the opening quote and the offending
  // piece: "'248" + units reads "'248' is not a unit id...". For "1,,2" that piece is the empty
  // one between the commas, hence the bare "'" there.
  const std::string units = "' is not a unit id 1..247 or a range of them such as 1-8";
  // One command line and its complete error. Where a case has two mistakes, the expected text also
  // fixes which is reported; "1,3,2-4", for instance, fails on 3 because the range expands to 2,
  // 3, 4.
  const struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--slave", "0"}, "--slave: expected a unit id 1..247, got '0'"},
      {{"--slave=248"}, "--slave: expected a unit id 1..247, got '248'"},
      {{"--slave", "x"}, "--slave: expected a unit id 1..247, got 'x'"},
      {{"--units", "0"}, "--units: '0" + units},
      {{"--units", "248"}, "--units: '248" + units},
      {{"--units", "1-"}, "--units: '1-" + units},
      {{"--units", "a"}, "--units: 'a" + units},
      {{"--units", ""}, "--units: '" + units},
      {{"--units", "1,,2"}, "--units: '" + units},
      {{"--units", "1-8,"}, "--units: '" + units},
      {{"--units", "1,3,3"}, "--units: unit 3 is listed twice"},
      {{"--units", "1,3,2-4"}, "--units: unit 3 is listed twice"},
      {{"--units", "8-1"}, "--units: range '8-1' runs backwards"},
      {{"--slave", "3", "--units", "1-2"}, "--slave and --units: give one of them (--slave N is --units N)"},
      {{"--units", "1-2", "--slave", "3"}, "--slave and --units: give one of them (--slave N is --units N)"},
      {{"--speed", "0"}, "--speed: expected a speed above 0 and at most 10000, got '0'"},
      {{"--speed", "10001"}, "--speed: expected a speed above 0 and at most 10000, got '10001'"},
      {{"--speed", "-1"}, "--speed: expected a speed above 0 and at most 10000, got '-1'"},
      {{"--coupling", "1.5"}, "--coupling: expected a coupling in 1/s, 0..1, got '1.5'"},
      {{"--coupling", "-0.1"}, "--coupling: expected a coupling in 1/s, 0..1, got '-0.1'"},
      {{"--coupling", "x"}, "--coupling: expected a coupling in 1/s, 0..1, got 'x'"},
      {{"--trace="}, "--trace: expected a file name, got ''"},
      {{"--listen", "1502"}, "--listen: expected ADDRESS:PORT with a port 0..65535, got '1502'"},
      {{"--listen", "127.0.0.1:65536"},
       "--listen: expected ADDRESS:PORT with a port 0..65535, got '127.0.0.1:65536'"},
      {{"--http", "8080"}, "--http: expected ADDRESS:PORT with a port 0..65535, got '8080'"},
      {{"--http", "127.0.0.1:65536"},
       "--http: expected ADDRESS:PORT with a port 0..65535, got '127.0.0.1:65536'"},
      {{"--idle-timeout", "0"}, "--idle-timeout: expected seconds above 0, at most 86400, got '0'"},
      {{"--max-connections", "0"}, "--max-connections: expected a number 1..10000, got '0'"},
      {{"--stop-answering-after", "-1"}, "--stop-answering-after: expected a count, got '-1'"},
      // A value missing at the end, or an option where it should be.
      {{"--listen"}, "--listen: missing its value"},
      {{"--slave", "2", "--http"}, "--http: missing its value"},
      {{"--frobnicate"}, "unknown option '--frobnicate' (try --help)"},
      {{"--frobnicate=3"}, "unknown option '--frobnicate' (try --help)"},
      {{"stray"}, "unknown option 'stray' (try --help)"},
      {{"--"}, "unknown option '--' (try --help)"},
      // The fault state at start-up.
      {{"--reply-delay-ms", "x"}, "--reply-delay-ms: expected milliseconds 0..60000, got 'x'"},
      {{"--drop-after", "0"}, "--drop-after: expected a count 1..1000000000, got '0'"},
      {{"--exception", "23"}, "--exception: expected ADDRESS:CODE, address 0..65535, code 1..255, got '23'"},
      {{"--exception", "23:0"}, "--exception: expected ADDRESS:CODE, address 0..65535, code 1..255, got '23:0'"},
      // Scheduled faults: the grammar, the table's kinds and limits, the
      // units served, whatever the order of --units and --fault.
      {{"--fault", "1:sensor-break"}, "--fault: expected UNIT:KIND[=VALUE]@SECONDS, got '1:sensor-break'"},
      {{"--fault", "1:bogus@1"},
       "--fault: unknown fault 'bogus' (reply-delay, stop-answering, drop-after, exception, sensor-break, "
       "phase-loss, stuck-output), got '1:bogus@1'"},
      {{"--fault", "*:sensor-break@1"},
       "--fault: sensor-break needs a unit id 1..247 before the colon, got '*:sensor-break@1'"},
      {{"--fault", "*:reply-delay=70000@5"},
       "--fault: reply-delay: MS must be 0..60000, got '*:reply-delay=70000@5'"},
      {{"--fault", "2:sensor-break@1"}, "--fault: unit 2 is not served, got '2:sensor-break@1'"},
      {{"--fault", "2:stuck-output@0", "--units", "1,3"}, "--fault: unit 2 is not served, got '2:stuck-output@0'"},
      {{"--units", "1,3", "--fault", "2:stuck-output@0"}, "--fault: unit 2 is not served, got '2:stuck-output@0'"},
      // An RTU line.
      {{"--pty", "--serial", "/dev/ttyS0"}, "--serial and --pty: give one of them (one serial line)"},
      {{"--serial", ""}, "--serial: expected a serial device, got ''"},
      {{"--baud", "1199"}, "--baud: expected a baud rate 1200..115200, got '1199'"},
      {{"--baud", "115201"}, "--baud: expected a baud rate 1200..115200, got '115201'"},
      {{"--framing", "7E1"}, "--framing: expected one of 8E1, 8O1, 8N2, 8N1, got '7E1'"},
      {{"--turnaround-ms", "1001"}, "--turnaround-ms: expected milliseconds 0..1000, got '1001'"},
      {{"--echo"}, "--echo: only a serial line echoes: give --serial or --pty"},
      {{"--echo", "--rtu-listen", "127.0.0.1:0"}, "--echo: only a serial line echoes: give --serial or --pty"},
      {{"--rtu-listen", "1502"}, "--rtu-listen: expected ADDRESS:PORT with a port 0..65535, got '1502'"},
      {{"--fault", "*:bad-crc@0"},
       "--fault: bad-crc is a fault of an RTU line: give --rtu-listen, --serial or --pty, got '*:bad-crc@0'"},
      {{"--pty", "--fault", "*:noise=65@0"}, "--fault: noise: N must be 1..64, got '*:noise=65@0'"},
      // The first bad one in the order given.
      {{"--speed", "0", "--slave", "0"}, "--speed: expected a speed above 0 and at most 10000, got '0'"},
      {{"--slave", "0", "--speed", "0"}, "--slave: expected a unit id 1..247, got '0'"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    std::string given;
    // Joined only to label a failure; the parser gets the separate arguments, so an empty one
    // still reaches it.
    for (const std::string& argument : c.arguments) given += " " + argument;
    // Parse returns "" for an accepted line and no case expects "", so a bad line that gets
    // accepted fails here as well.
    EXPECT_EQ(c.error, Parse(c.arguments, &options)) << given;
  }
}

// Ties the help text to the limits and kinds the parser enforces, so that one cannot change
// without the other being noticed.
TEST(SimOptions, TheUsageListsEveryFaultKindAsTheTableHasIt) {
  const std::string usage = SimUsage();
  // The adjacent literals form one string, so line breaks, indentation and the order of the
  // options must match as well. The kinds stand in the same order as in the "unknown fault" error
  // above.
  EXPECT_NE(std::string::npos,
            usage.find("  --fault UNIT:KIND[=VALUE]@SECONDS\n"
                       "                             switch a fault at a simulated time; UNIT a unit id, or * for\n"
                       "                             the link faults; KIND reply-delay=MS, stop-answering,\n"
                       "                             drop-after=N, exception=ADDRESS:CODE, sensor-break,\n"
                       "                             phase-loss=a|b|c, stuck-output; VALUE off clears it; repeatable\n"
                       "  --version                  print the version and exit\n"
                       "  --help                     this text\n"))
      << usage;
  // The range repeats the one in the option's error message, 0..60000; a new limit has to change
  // both.
  EXPECT_NE(std::string::npos, usage.find("  --reply-delay-ms N         send every answer N ms late (0..60000)\n"));
  // Matches only the first line of this option's description; the text that follows it can change
  // freely.
  EXPECT_NE(std::string::npos,
            usage.find("  --exception ADDRESS:CODE   answer exception CODE (1..255) to every request touching\n"));
}

}  // namespace
}  // namespace sim
