// controller-sim with its front panel, from outside: --http and --fault on
// the command line, every API route against the built binary, and faults
// switched over HTTP as a raw Modbus client sees them on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

#include "tests/integration/controller_sim_server.h"
#include "tests/integration/http_exchange.h"

namespace testsupport {
namespace {

using Words = std::vector<uint16_t>;

// controller-sim with --http 127.0.0.1:0 and extra, and its second line read.
struct PanelSim {
  explicit PanelSim(std::vector<std::string> extra) : server(WithHttp(std::move(extra))) {
    if (server.port() != 0 && server.process().ReadLine(10000, &panelLine)) {
      panelPort = PortOfPanelLine(panelLine);
    }
  }
  static std::vector<std::string> WithHttp(std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--http", "127.0.0.1:0"});
    return extra;
  }
  HttpAnswer Post(const std::string& body) { return HttpExchange(panelPort, "POST", "/api/faults", body); }

  SimServer server;
  std::string panelLine;
  uint16_t panelPort = 0;
};

uint16_t ReadOne(RawClient& client, uint8_t unit, uint16_t address) {
  Words words;
  EXPECT_TRUE(client.ReadRegisters(7, unit, address, 1, &words)) << "unit " << int(unit) << " @" << address;
  return words.empty() ? 0xFFFF : words[0];
}

float ReadF32(RawClient& client, uint8_t unit, uint16_t address) {
  Words words;
  EXPECT_TRUE(client.ReadRegisters(8, unit, address, 2, &words));
  if (words.size() != 2) return -1;
  const uint32_t bits = (uint32_t{words[0]} << 16) | words[1];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(ControllerSimPanel, AnnouncesThePanelOnTheSecondLineAndNothingAfter) {
  PanelSim sim({"--units", "1-3"});
  ASSERT_NE(sim.server.port(), 0) << sim.server.line();
  ASSERT_NE(sim.panelPort, 0) << "second line: '" << sim.panelLine << "'";
  std::string more;
  EXPECT_FALSE(sim.server.process().ReadLine(300, &more)) << more;
  sim.server.process().Terminate();
  EXPECT_EQ(sim.server.process().Wait(2000), 0);
}

TEST(ControllerSimPanel, AnHttpAddressItCannotBindIsOneLineAndExitCode1) {
  SimServer blocker;
  ASSERT_NE(blocker.port(), 0);
  for (const std::string& http : {"127.0.0.1:" + std::to_string(blocker.port()), std::string("localhost:0")}) {
    const ProcessResult result =
        RunProcess(CONTROLLER_SIM, {"--listen", "127.0.0.1:0", "--http", http});
    EXPECT_EQ(result.exitCode, 1) << http;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(std::regex_match(result.err, std::regex("controller-sim: [^\n]+\n"))) << result.err;
  }
}

TEST(ControllerSimPanel, EveryRouteAnswersFromTheRunningPlant) {
  PanelSim sim({"--units", "1-3", "--speed", "50"});
  ASSERT_NE(sim.panelPort, 0) << sim.panelLine;
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.server.port()));
  ASSERT_EQ(ReadOne(client, 2, 0), 0x4356);
  std::this_thread::sleep_for(Millis(600));  // a snapshot after the read, and trend points

  struct Route {
    const char* target;
    int status;
    const char* pattern;  // the body must hold a match
  };
  const Route routes[] = {
      {"/", 200, "<!DOCTYPE html>"},
      {"/chart.min.js", 200, "Chart"},
      {"/api/units", 200, R"("units":\[\{.*"unit":1\}.*"unit":2\}.*"unit":3\}\]\})"},
      {"/api/units/2", 200, R"(^\{"auto_manual":1,.*"range_to":400,.*"unit":2\}\s*$)"},
      {"/api/units/2/trend?since=0", 200, R"("points":\[\{.*"t":1\},.*"unit":2)"},
      {"/api/units/2/pages", 200, R"(^\{"pages":\[\],"unit":2\}\s*$)"},
      {"/api/traffic", 200, R"("last_request":"read 1 @ 0 unit 2".*"hex":"00 07 00 00 00 06 02 03 00 00 00 01")"},
      {"/api/faults", 200, R"(^\{"generation":0,"link":\{)"},
      {"/api/fault-kinds", 200, R"(^\{"kinds":\[\{.*"kind":"reply-delay".*"kind":"stuck-output".*\}\]\}\s*$)"},
      {"/api/units/4", 404, "error"},
  };
  for (const Route& route : routes) {
    const HttpAnswer answer = HttpExchange(sim.panelPort, "GET", route.target);
    EXPECT_EQ(answer.status, route.status) << route.target;
    EXPECT_TRUE(std::regex_search(answer.body, std::regex(route.pattern))) << route.target << ": "
                                                                           << answer.body.substr(0, 400);
  }
  EXPECT_EQ(HttpExchange(sim.panelPort, "GET", "/api/units", "", "evil.example:80").status, 403);
  EXPECT_EQ(HttpExchange(sim.panelPort, "DELETE", "/api/faults").status, 405);
  EXPECT_EQ(sim.Post(R"({"kind":"sensor-break","unit":4,"on":true})").status, 400);
  EXPECT_EQ(sim.Post(R"({"kind":"reply-delay","ms":5,"on":true})").status, 200);
  EXPECT_TRUE(std::regex_search(HttpExchange(sim.panelPort, "GET", "/api/faults").body,
                                std::regex(R"("generation":1,.*"reply_delay_ms":5)")));
}

TEST(ControllerSimPanel, FaultsSwitchedOverHttpReachTheWireAndClear) {
  PanelSim sim({"--units", "1-3", "--speed", "10"});
  ASSERT_NE(sim.panelPort, 0) << sim.panelLine;
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.server.port()));

  // Sensor break on unit 3 alone.
  ASSERT_EQ(ReadOne(client, 3, 2066), 0);
  ASSERT_EQ(sim.Post(R"({"kind":"sensor-break","unit":3,"on":true})").status, 200);
  EXPECT_EQ(ReadOne(client, 3, 2066), 1);
  EXPECT_NE(ReadOne(client, 3, 23) & 0x10, 0);
  EXPECT_EQ(ReadF32(client, 3, 16), 0.0f);
  // A sensor break is a reading outside 0..400 (register-map.md).
  EXPECT_EQ(ReadF32(client, 3, 14), 9999.0f);
  EXPECT_EQ(ReadOne(client, 2, 2066), 0);
  EXPECT_LT(ReadF32(client, 2, 14), 400.0f);
  ASSERT_EQ(sim.Post(R"({"kind":"sensor-break","unit":3,"on":false})").status, 200);
  EXPECT_EQ(ReadOne(client, 3, 2066), 0);
  EXPECT_EQ(ReadOne(client, 3, 23) & 0x10, 0);
  const float reading = ReadF32(client, 3, 14);
  EXPECT_TRUE(reading >= 0.0f && reading <= 400.0f) << reading;

  // Phase loss on unit 1 while it heats: phase c reads 0, a still carries current.
  Bytes frame;
  const Words setPoint200 = {0, 1, 0x4348, 0x0000, 1};  // page, auto, SV 200.0, SetPoint
  ASSERT_TRUE(client.Send(WriteFrame(9, 1, 200, setPoint200)));
  ASSERT_TRUE(client.ReceiveFrame(&frame));
  ASSERT_EQ(frame[7], 16);
  ASSERT_EQ(sim.Post(R"({"kind":"phase-loss","unit":1,"phase":"c","on":true})").status, 200);
  std::this_thread::sleep_for(Millis(200));
  EXPECT_GT(ReadF32(client, 1, 25), 0.0f);
  EXPECT_EQ(ReadF32(client, 1, 29), 0.0f);
  // Stuck output: the output stays where it is whatever the loop asks.
  ASSERT_EQ(sim.Post(R"({"kind":"stuck-output","unit":1,"on":true})").status, 200);
  const float stuck = ReadF32(client, 1, 16);
  std::this_thread::sleep_for(Millis(500));
  EXPECT_EQ(ReadF32(client, 1, 16), stuck);
  ASSERT_EQ(sim.Post(R"({"kind":"phase-loss","unit":1,"on":false})").status, 200);
  ASSERT_EQ(sim.Post(R"({"kind":"stuck-output","unit":1,"on":false})").status, 200);
  EXPECT_GT(ReadF32(client, 1, 29), 0.0f);

  // An exception on register 23: that exception, then the register again.
  ASSERT_EQ(sim.Post(R"({"kind":"exception","address":23,"code":4,"on":true})").status, 200);
  ASSERT_TRUE(client.Send(ReadFrame(10, 2, 20, 5)));
  ASSERT_TRUE(client.ReceiveFrame(&frame));
  EXPECT_EQ(frame, (Bytes{0, 10, 0, 0, 0, 3, 2, 0x83, 4}));
  ASSERT_EQ(sim.Post(R"({"kind":"exception","address":23,"on":false})").status, 200);
  Words words;
  EXPECT_TRUE(client.ReadRegisters(11, 2, 20, 5, &words));

  // Stop answering: read and never answered; cleared, answered again.
  ASSERT_EQ(sim.Post(R"({"kind":"stop-answering","on":true})").status, 200);
  ASSERT_TRUE(client.Send(ReadFrame(12, 1, 0, 1)));
  EXPECT_FALSE(client.ReceiveFrame(&frame, Millis(500)));
  RawClient later;
  ASSERT_TRUE(later.Connect(sim.server.port()));
  ASSERT_EQ(sim.Post(R"({"kind":"stop-answering","on":false})").status, 200);
  EXPECT_EQ(ReadOne(later, 1, 0), 0x4356);

  // Drop after 2 answers: a new connection is closed after its second.
  ASSERT_EQ(sim.Post(R"({"kind":"drop-after","answers":2,"on":true})").status, 200);
  RawClient dropped;
  ASSERT_TRUE(dropped.Connect(sim.server.port()));
  EXPECT_EQ(ReadOne(dropped, 1, 0), 0x4356);
  EXPECT_EQ(ReadOne(dropped, 1, 0), 0x4356);
  EXPECT_TRUE(dropped.ClosedByPeer(Millis(2000)));
  ASSERT_EQ(sim.Post(R"({"kind":"drop-after","on":false})").status, 200);

  // Reply delay: an answer leaves that late.
  ASSERT_EQ(sim.Post(R"({"kind":"reply-delay","ms":300,"on":true})").status, 200);
  RawClient slow;
  ASSERT_TRUE(slow.Connect(sim.server.port()));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOne(slow, 1, 0), 0x4356);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, Millis(290));
}

// The fault options set the state the panel starts from; a switch replaces
// what they set, and --stop-answering-after switches stop-answering on in
// that same state, where the panel can switch it off.
TEST(ControllerSimPanel, FaultOptionsAreTheStartStateThatSwitchesReplace) {
  PanelSim sim({"--reply-delay-ms", "400", "--exception", "23:4", "--stop-answering-after", "3"});
  ASSERT_NE(sim.panelPort, 0) << sim.panelLine;
  EXPECT_TRUE(std::regex_search(
      HttpExchange(sim.panelPort, "GET", "/api/faults").body,
      std::regex(R"(^\{"generation":0,"link":\{"drop_after":0,"exceptions":\[\{"address":23,"code":4\}\],)"
                 R"("reply_delay_ms":400,"stop_answering":false\})")));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.server.port()));
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOne(client, 1, 0), 0x4356);  // request 1
  EXPECT_GE(std::chrono::steady_clock::now() - sent, Millis(390));

  // Switched to 100 ms: 100 ms, not 500.
  ASSERT_EQ(sim.Post(R"({"kind":"reply-delay","ms":100,"on":true})").status, 200);
  sent = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOne(client, 1, 0), 0x4356);  // request 2
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(took, Millis(95));
  EXPECT_LT(took, Millis(390));
  // The option's exception, switched off, is gone.
  ASSERT_EQ(sim.Post(R"({"kind":"exception","address":23,"on":false})").status, 200);
  Words words;
  EXPECT_TRUE(client.ReadRegisters(3, 1, 23, 1, &words)) << "request 3: register 23 answered";

  // Request 4 is past --stop-answering-after 3: unanswered, and the panel
  // shows stop-answering on; switched off there, requests are answered.
  Bytes frame;
  ASSERT_TRUE(client.Send(ReadFrame(4, 1, 0, 1)));
  EXPECT_FALSE(client.ReceiveFrame(&frame, Millis(600)));
  EXPECT_TRUE(std::regex_search(HttpExchange(sim.panelPort, "GET", "/api/faults").body,
                                std::regex(R"("stop_answering":true)")));
  ASSERT_EQ(sim.Post(R"({"kind":"stop-answering","on":false})").status, 200);
  RawClient later;
  ASSERT_TRUE(later.Connect(sim.server.port()));
  EXPECT_EQ(ReadOne(later, 1, 0), 0x4356);
}

TEST(ControllerSimPanel, ScheduledFaultsFireAtTheirSimulatedTimeWithoutThePanel) {
  // Simulated second 300 comes 3 s after start at speed 100.
  SimServer server({"--speed", "100", "--fault", "1:sensor-break@0", "--fault",
                    "1:sensor-break=off@300"});
  ASSERT_NE(server.port(), 0) << server.line();
  std::string more;
  EXPECT_FALSE(server.process().ReadLine(100, &more)) << more;
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  EXPECT_EQ(ReadOne(client, 1, 2066), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  uint16_t code = 1;
  while (code != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(100));
    code = ReadOne(client, 1, 2066);
  }
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace testsupport
