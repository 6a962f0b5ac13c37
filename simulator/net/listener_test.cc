/*
 * Tests the address text and the opening of listeners, the latter on real loopback sockets. No
 * io_context is ever run, because each call used here is synchronous. Port 0 leaves the choice of
 * port to the system, so the tests don't depend on which ports are free.
 */
#include "simulator/net/listener.h"

#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "simulator/net/host_port.h"

namespace sim {
namespace {

using tcp = boost::asio::ip::tcp;

TEST(HostPort, BracketsIpv6Only) {
  struct Case {
    const char* address;
    unsigned port;
    const char* expected;
  };
  const Case cases[] = {
      {"127.0.0.1", 1502, "127.0.0.1:1502"},
      {"0.0.0.0", 0, "0.0.0.0:0"},
      {"::1", 8080, "[::1]:8080"},
      {"::ffff:127.0.0.1", 65535, "[::ffff:127.0.0.1]:65535"},
      {"fe80::1%lo", 502, "[fe80::1%lo]:502"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, HostPort(c.address, c.port)) << c.address;
  EXPECT_EQ("[::1]:9000", HostPort(tcp::endpoint(boost::asio::ip::make_address("::1"), 9000)));
  EXPECT_EQ("10.1.2.3:502", HostPort(tcp::endpoint(boost::asio::ip::make_address("10.1.2.3"), 502)));
}

TEST(ListenOn, BindsAFreePortAndRefusesATakenOne) {
  boost::asio::io_context io;
  tcp::acceptor first(io);
  const ListenResult listening = ListenOn(first, "127.0.0.1", 0);
  ASSERT_EQ(ListenStatus::Listening, listening.status) << listening.error;
  EXPECT_TRUE(first.is_open());
  EXPECT_EQ("127.0.0.1", listening.bound.address().to_string());
  ASSERT_NE(0, listening.bound.port());

  // The port really listens: a client connects.
  tcp::socket client(io);
  boost::system::error_code ec;
  // No accept is needed: the system completes the handshake for a listening socket and queues the
  // connection.
  client.connect(listening.bound, ec);
  EXPECT_FALSE(ec) << ec.message();

  // first is still open and listening, so its port is taken even where address reuse is set.
  tcp::acceptor second(io);
  const ListenResult taken = ListenOn(second, "127.0.0.1", listening.bound.port());
  EXPECT_EQ(ListenStatus::Failed, taken.status);
  const std::string prefix = "cannot listen on " + HostPort(listening.bound) + ": ";
  // Searching backwards from position 0 can only match at the start, so 0 means that the text
  // begins with prefix.
  EXPECT_EQ(0u, taken.error.rfind(prefix, 0)) << taken.error;
  EXPECT_GT(taken.error.size(), prefix.size()) << "the system's reason follows";
  EXPECT_FALSE(second.is_open()) << "a failed listen leaves the acceptor closed";
}

TEST(ListenOn, LeavesNamesToTheCaller) {
  boost::asio::io_context io;
  for (const char* address : {"localhost", "", "[::1]", "127.0.0.1:80", "256.0.0.1"}) {
    tcp::acceptor acceptor(io);
    const ListenResult result = ListenOn(acceptor, address, 0);
    EXPECT_EQ(ListenStatus::NotNumeric, result.status) << address;
    // This status returns before the acceptor is opened, and the wording is left to the server
    // that called.
    EXPECT_EQ("", result.error) << address;
    EXPECT_FALSE(acceptor.is_open()) << address;
  }
}

}  // namespace
}  // namespace sim
