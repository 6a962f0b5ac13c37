// The built controller-sim on a free loopback port: it announces the port it
// got, answers a read of the identity register there, and stops.  Runs in
// every build, the Windows one under Wine included.
#include <gtest/gtest.h>

#include <regex>

#include "tests/integration/controller_sim_server.h"

namespace testsupport {
namespace {

TEST(ControllerSimSmoke, AnnouncesItsPortAndAnswersThere) {
  SimServer server({}, 30000);
  ASSERT_TRUE(std::regex_match(server.line(), std::regex(R"(listening on 127\.0\.0\.1:[0-9]+)")))
      << "first line: '" << server.line() << "'";
  ASSERT_NE(server.port(), 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port(), Millis(10000)));
  std::vector<uint16_t> words;
  ASSERT_TRUE(client.ReadRegisters(0x0101, 1, 0, 2, &words, Millis(10000)));
  EXPECT_EQ(words, (std::vector<uint16_t>{0x4356, 1}));
  server.process().Terminate();
  EXPECT_EQ(server.process().Wait(10000), 0);
}

}  // namespace
}  // namespace testsupport
