#include "simulator/main/sim_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Parses arguments after the program's name; "" when they are accepted.
std::string Parse(std::vector<std::string> arguments, SimOptions* options) {
  std::vector<const char*> argv = {"controller-sim"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::string error;
  if (!ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options, &error)) return error;
  return "";
}

TEST(SimOptions, EveryOptionTakesItsValueAfterAnEqualsSignOrAsTheNextArgument) {
  const std::vector<std::pair<std::string, std::string>> given = {
      {"--listen", "[::1]:0"},     {"--units", "1,3,5-7"},      {"--coupling", "0.25"},
      {"--speed", "60"},           {"--trace", "run.csv"},      {"--memory", "plant.json"},
      {"--idle-timeout", "2.5"},   {"--max-connections", "7"},  {"--reply-delay-ms", "300"},
      {"--stop-answering-after", "10"}, {"--drop-after", "5"},  {"--exception", "23:4"},
      {"--http", "127.0.0.1:8080"}, {"--fault", "3:sensor-break@100"},
  };
  std::vector<std::string> apart, joined;
  for (const auto& [name, value] : given) {
    apart.insert(apart.end(), {name, value});
    joined.push_back(name + "=" + value);
  }
  for (const auto& arguments : {apart, joined}) {
    SimOptions o;
    ASSERT_EQ("", Parse(arguments, &o)) << arguments.front();
    EXPECT_EQ("::1", o.modbus.address);
    EXPECT_EQ(0, o.modbus.port);
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 5, 6, 7}), o.units);
    EXPECT_EQ(0.25, o.coupling);
    EXPECT_EQ(60, o.modbus.speed);
    EXPECT_EQ("run.csv", o.traceFile);
    EXPECT_EQ("plant.json", o.memoryFile);
    EXPECT_EQ(2.5, o.modbus.idleSeconds);
    EXPECT_EQ(7, o.modbus.maxConnections);
    EXPECT_EQ(10, o.modbus.stopAnsweringAfter);
    EXPECT_EQ("127.0.0.1", o.httpAddress);
    EXPECT_EQ(8080, o.httpPort);
    ASSERT_EQ(1u, o.scheduledFaults.size());
    EXPECT_EQ(FaultKind::SensorBreak, o.scheduledFaults[0].change.kind);
    EXPECT_EQ(100, o.scheduledFaults[0].atSeconds);
    // The fault options are the fault state at start-up, in the order given.
    ASSERT_EQ(3u, o.initialFaults.size());
    EXPECT_EQ(FaultKind::ReplyDelay, o.initialFaults[0].kind);
    EXPECT_EQ(300, o.initialFaults[0].value);
    EXPECT_EQ(FaultKind::DropAfter, o.initialFaults[1].kind);
    EXPECT_EQ(5, o.initialFaults[1].value);
    EXPECT_EQ(FaultKind::Exception, o.initialFaults[2].kind);
    EXPECT_EQ(23, o.initialFaults[2].address);
    EXPECT_EQ(4, o.initialFaults[2].value);
    EXPECT_FALSE(o.help);
  }
  SimOptions defaults;
  ASSERT_EQ("", Parse({}, &defaults));
  EXPECT_EQ("127.0.0.1", defaults.modbus.address);
  EXPECT_EQ(1502, defaults.modbus.port);
  EXPECT_EQ(std::vector<uint8_t>{1}, defaults.units);
  EXPECT_EQ(-1, defaults.modbus.stopAnsweringAfter);
  EXPECT_TRUE(defaults.initialFaults.empty());
  for (const char* flag : {"-h", "--help", "--help=yes"}) {
    SimOptions help;
    ASSERT_EQ("", Parse({"--speed", "2", flag}, &help)) << flag;
    EXPECT_TRUE(help.help) << flag;
  }
  // An option given twice: the last value counts, as before.
  SimOptions twice;
  ASSERT_EQ("", Parse({"--slave", "3", "--slave=4"}, &twice));
  EXPECT_EQ(std::vector<uint8_t>{4}, twice.units);
}

TEST(SimOptions, ABadOptionIsOneLineNamingItAndWhatItExpects) {
  const struct Case {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"--slave", "0"}, "--slave: expected a unit id 1..247, got '0'"},
      {{"--slave=248"}, "--slave: expected a unit id 1..247, got '248'"},
      {{"--units", "1,3,3"}, "--units: unit 3 is listed twice"},
      {{"--units", "8-1"}, "--units: range '8-1' runs backwards"},
      {{"--slave", "3", "--units", "1-2"}, "--slave and --units: give one of them (--slave N is --units N)"},
      {{"--units", "1-2", "--slave", "3"}, "--slave and --units: give one of them (--slave N is --units N)"},
      {{"--speed", "-1"}, "--speed: expected a speed above 0 and at most 10000, got '-1'"},
      {{"--trace="}, "--trace: expected a file name, got ''"},
      {{"--listen", "1502"}, "--listen: expected ADDRESS:PORT with a port 0..65535, got '1502'"},
      {{"--listen"}, "--listen: missing its value"},
      {{"--slave", "2", "--http"}, "--http: missing its value"},
      {{"--frobnicate"}, "unknown option '--frobnicate' (try --help)"},
      {{"--frobnicate=3"}, "unknown option '--frobnicate' (try --help)"},
      {{"stray"}, "unknown option 'stray' (try --help)"},
      {{"--"}, "unknown option '--' (try --help)"},
      {{"--reply-delay-ms", "x"}, "--reply-delay-ms: expected milliseconds 0..60000, got 'x'"},
      {{"--drop-after", "0"}, "--drop-after: expected a count 1..1000000000, got '0'"},
      {{"--exception", "23:0"}, "--exception: expected ADDRESS:CODE, address 0..65535, code 1..255, got '23:0'"},
      {{"--stop-answering-after", "-1"}, "--stop-answering-after: expected a count, got '-1'"},
      {{"--max-connections", "0"}, "--max-connections: expected a number 1..10000, got '0'"},
      {{"--fault", "*:reply-delay=70000@5"},
       "--fault: reply-delay: MS must be 0..60000, got '*:reply-delay=70000@5'"},
      {{"--fault", "2:stuck-output@0", "--units", "1,3"}, "--fault: unit 2 is not served, got '2:stuck-output@0'"},
      // The first bad one in the order given.
      {{"--speed", "0", "--slave", "0"}, "--speed: expected a speed above 0 and at most 10000, got '0'"},
      {{"--slave", "0", "--speed", "0"}, "--slave: expected a unit id 1..247, got '0'"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    EXPECT_EQ(c.error, Parse(c.arguments, &options)) << c.arguments.front();
  }
}

TEST(SimOptions, TheUsageListsEveryFaultKindAsTheTableHasIt) {
  const std::string usage = SimUsage();
  EXPECT_NE(std::string::npos,
            usage.find("  --fault UNIT:KIND[=VALUE]@SECONDS\n"
                       "                             switch a fault at a simulated time; UNIT a unit id, or * for\n"
                       "                             the link faults; KIND reply-delay=MS, stop-answering,\n"
                       "                             drop-after=N, exception=ADDRESS:CODE, sensor-break,\n"
                       "                             phase-loss=a|b|c, stuck-output; VALUE off clears it; repeatable\n"
                       "  --version                  print the version and exit\n"
                       "  --help                     this text\n"))
      << usage;
  EXPECT_NE(std::string::npos, usage.find("  --reply-delay-ms N         send every answer N ms late (0..60000)\n"));
  EXPECT_NE(std::string::npos,
            usage.find("  --exception ADDRESS:CODE   answer exception CODE (1..255) to every request touching\n"));
}

}  // namespace
}  // namespace sim
