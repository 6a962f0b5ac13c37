// The built controller-sim on a free loopback port: it announces the port it
// got, answers a read of the identity register there, and stops; as a plant
// of two units it answers both and refuses a third with 0x0B; with --http
// its front panel answers GET /api/units.  Runs in every build, the Windows
// one under Wine included.
#include <gtest/gtest.h>

#include <regex>

#include "tests/integration/controller_sim_server.h"
#include "tests/integration/http_exchange.h"

namespace testsupport {
namespace {

TEST(ControllerSimSmoke, AnnouncesItsPortAndAnswersThere) {
  SimServer server({}, 30000);
  ASSERT_NE(server.port(), 0) << "no \"listening on\" line: '" << server.before() << "'";
  EXPECT_EQ(server.line(), "listening on 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.before(), "") << "the first line";
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port(), Millis(10000)));
  std::vector<uint16_t> words;
  ASSERT_TRUE(client.ReadRegisters(0x0101, 1, 0, 2, &words, Millis(10000)));
  EXPECT_EQ(words, (std::vector<uint16_t>{0x4356, 1}));
  server.process().Terminate();
  EXPECT_EQ(server.process().Wait(10000), 0);
}

TEST(ControllerSimSmoke, ATwoUnitPlantAnswersBothUnitsAndRefusesAThird) {
  SimServer server({"--units", "4,7"}, 30000);
  ASSERT_NE(server.port(), 0) << "first line: '" << server.line() << "'";
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port(), Millis(10000)));
  // Manual on unit 7 alone.
  Bytes frame;
  ASSERT_TRUE(client.Send(WriteFrame(1, 7, 273, {0})));
  ASSERT_TRUE(client.ReceiveFrame(&frame, Millis(10000)));
  ASSERT_EQ(frame[7], 16);
  std::vector<uint16_t> words;
  ASSERT_TRUE(client.ReadRegisters(2, 4, 273, 1, &words, Millis(10000)));
  EXPECT_EQ(words, std::vector<uint16_t>{1});
  ASSERT_TRUE(client.ReadRegisters(3, 7, 273, 1, &words, Millis(10000)));
  EXPECT_EQ(words, std::vector<uint16_t>{0});
  ASSERT_TRUE(client.Send(ReadFrame(4, 5, 0, 1)));
  ASSERT_TRUE(client.ReceiveFrame(&frame, Millis(10000)));
  EXPECT_EQ(frame, (Bytes{0, 4, 0, 0, 0, 3, 5, 0x83, 0x0B}));
  server.process().Terminate();
  EXPECT_EQ(server.process().Wait(10000), 0);
}

TEST(ControllerSimSmoke, ItsFrontPanelAnswersGetApiUnits) {
  SimServer server({"--units", "4,7", "--http", "127.0.0.1:0"}, 30000);
  ASSERT_NE(server.port(), 0) << "first line: '" << server.line() << "'";
  std::string second;
  ASSERT_TRUE(server.process().ReadLine(30000, &second));
  const uint16_t panelPort = PortOfPanelLine(second);
  ASSERT_NE(panelPort, 0) << "second line: '" << second << "'";
  // The first snapshot is handed over as the server starts listening.
  const HttpAnswer answer = HttpExchange(panelPort, "GET", "/api/units", "", "", Millis(10000));
  EXPECT_EQ(answer.status, 200) << answer.head;
  EXPECT_TRUE(std::regex_search(answer.body, std::regex(R"(^\{"speed":1\.0,"units":\[\{.*"unit":4\},\{.*"unit":7\}\]\})")))
      << answer.body;
  server.process().Terminate();
  EXPECT_EQ(server.process().Wait(10000), 0);
}

}  // namespace
}  // namespace testsupport
