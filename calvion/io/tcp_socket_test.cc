// The connect over the resolver: the address list a host resolves to, tried
// in order within one time-out, and the resolver itself bounded by that
// time-out.  Listeners on loopback: one that accepts, a bound port that
// refuses, and one whose full backlog leaves a connect unanswered.
#include "calvion/io/tcp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A socket bound to a free loopback port; listening or not.
class Port {
 public:
  Port(int family, bool listening, int backlog = 8) {
    fd_ = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    }
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          (!listening || listen(fd_, backlog) == 0) &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  int32_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int32_t port_ = 0;
};

const std::atomic<bool> kNotCancelled{false};
const std::string kRefused = std::strerror(ECONNREFUSED);  // the system's text

SocketAddress Loopback4(int32_t port) {
  const Resolution r = NumericAddresses("127.0.0.1", port);
  return r.addresses.at(0);
}

// A listener whose accept queue is full: the system answers no further
// connect, which then neither succeeds nor fails until its time-out.
class Unanswered {
 public:
  Unanswered() : port_(AF_INET, true, 0) {
    for (int i = 0; i < 8; ++i) {
      const Connected c = ConnectFirst({Loopback4(port_.port())}, Clock::now() + milliseconds(200),
                                       200, milliseconds(200), kNotCancelled);
      if (c.socket == kNoSocket) return;  // the queue is full
      queued_.push_back(c.socket);
    }
  }
  ~Unanswered() {
    for (int s : queued_) CloseSocket(s);
  }
  int32_t port() const { return port_.port(); }

 private:
  Port port_;
  std::vector<int> queued_;
};

// The rule "a refused address moves on at once": with the next attempt due
// only after 3 s, a connect that reaches the second address well before
// then moved on because the first was refused.
TEST(ConnectFirst, ARefusedAddressMovesOnToTheNextAtOnce) {
  Port refused(AF_INET, false);
  Port listening(AF_INET, true);
  ASSERT_TRUE(refused.ok() && listening.ok());
  const auto start = Clock::now();
  const Connected c =
      ConnectFirst({Loopback4(refused.port()), Loopback4(listening.port())},
                   Clock::now() + milliseconds(10000), 10000, milliseconds(3000), kNotCancelled);
  const long long ms = MsSince(start);
  ASSERT_NE(c.socket, kNoSocket) << c.error;
  CloseSocket(c.socket);
  EXPECT_EQ(c.peer, "127.0.0.1:" + std::to_string(listening.port()));
  EXPECT_LT(ms, 1500);
}

// An unanswered first address keeps its place in the race, the next starts
// beside it once the attempt delay passed, and the one that answers wins.
TEST(ConnectFirst, AnUnansweredAddressGetsTheNextStartedBesideItAfterTheDelay) {
  Unanswered silent;
  Port listening(AF_INET, true);
  ASSERT_TRUE(listening.ok());
  const auto start = Clock::now();
  const Connected c =
      ConnectFirst({Loopback4(silent.port()), Loopback4(listening.port())},
                   Clock::now() + milliseconds(5000), 5000, milliseconds(300), kNotCancelled);
  const long long ms = MsSince(start);
  ASSERT_NE(c.socket, kNoSocket) << c.error;
  CloseSocket(c.socket);
  EXPECT_EQ(c.peer, "127.0.0.1:" + std::to_string(listening.port()));
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 3000);
}

// Failing, each address is named with its own reason, in the order tried;
// all of it within the one time-out.
TEST(ConnectFirst, FailsWithEachAddressAndItsReasonWithinTheOneTimeOut) {
  Port refused(AF_INET, false);
  Port refusedToo(AF_INET, false);
  Unanswered silent;
  Unanswered silentToo;
  ASSERT_TRUE(refused.ok() && refusedToo.ok());
  const std::string a = "127.0.0.1:" + std::to_string(refused.port());
  const std::string b = "127.0.0.1:" + std::to_string(refusedToo.port());
  const std::string s = "127.0.0.1:" + std::to_string(silent.port());
  const std::string t = "127.0.0.1:" + std::to_string(silentToo.port());
  struct Case {
    std::vector<int32_t> ports;
    int32_t timeoutMs;
    int delayMs;
    std::string error;
    long long minMs;  // how long the connect takes at least
  } cases[] = {
      {{refused.port()}, 1000, 250, kRefused, 0},
      {{refused.port(), refusedToo.port()}, 1000, 250,
       a + ": " + kRefused + "; " + b + ": " + kRefused, 0},
      {{silent.port()}, 400, 250, "connect timed out after 400 ms", 390},
      // Both unanswered: the second starts after the delay, both end at the
      // one time-out.
      {{silent.port(), silentToo.port()}, 600, 200,
       s + ": connect timed out after 600 ms; " + t + ": connect timed out after 600 ms", 590},
      // The first unanswered, the second due at 300 ms and refused, so the
      // third starts at once; the fourth would be due at 600 ms, after the
      // time-out.
      {{silent.port(), refused.port(), silentToo.port(), refusedToo.port()}, 500, 300,
       s + ": connect timed out after 500 ms; " + a + ": " + kRefused + "; " + t +
           ": connect timed out after 500 ms; " + b + ": not tried",
       490},
  };
  for (const Case& c : cases) {
    std::vector<SocketAddress> addresses;
    for (int32_t port : c.ports) addresses.push_back(Loopback4(port));
    const auto start = Clock::now();
    const Connected connected = ConnectFirst(addresses, start + milliseconds(c.timeoutMs),
                                             c.timeoutMs, milliseconds(c.delayMs), kNotCancelled);
    const long long ms = MsSince(start);
    EXPECT_EQ(connected.socket, kNoSocket);
    EXPECT_EQ(connected.error, c.error);
    EXPECT_GE(ms, c.minMs) << c.error;
    EXPECT_LT(ms, c.timeoutMs + 500) << c.error;
  }
}

// A lookup under the test's control: it ends after a given time with the
// given addresses (never, when negative), and counts how many there are.
std::atomic<int> gLookupsAlive{0};
std::atomic<int> gLookupsStarted{0};
int gLookupMs = -1;
std::vector<SocketAddress> gLookupAddresses;

class ScriptedLookup final : public PendingLookup {
 public:
  ScriptedLookup() : ends_(Clock::now() + milliseconds(gLookupMs)) { ++gLookupsAlive; }
  ~ScriptedLookup() override { --gLookupsAlive; }
  bool Wait(int ms) override {
    if (gLookupMs >= 0 && Clock::now() >= ends_) return true;
    std::this_thread::sleep_for(milliseconds(ms));
    return gLookupMs >= 0 && Clock::now() >= ends_;
  }
  Resolution Result() override {
    Resolution r;
    r.status = Resolution::Status::Resolved;
    r.addresses = gLookupAddresses;
    return r;
  }

 private:
  const Clock::time_point ends_;
};

std::unique_ptr<PendingLookup> StartScripted(const std::string&, int32_t) {
  ++gLookupsStarted;
  return std::make_unique<ScriptedLookup>();
}

class ScriptedResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    gLookupsStarted = 0;
    gLookupMs = -1;
    gLookupAddresses.clear();
  }
};

// A resolver slower than the time-out: Connect stops waiting at the
// time-out, says the name was not resolved in time, and leaves the lookup.
TEST_F(ScriptedResolver, ASlowResolverEndsTheConnectAtItsTimeOut) {
  const auto start = Clock::now();
  const Connected c = ConnectTcp("plc-7.plant.local", 502, 300, kNotCancelled, StartScripted);
  const long long ms = MsSince(start);
  EXPECT_EQ(c.socket, kNoSocket);
  EXPECT_EQ(c.error, "cannot resolve: no answer within 300 ms");
  EXPECT_GE(ms, 295);
  EXPECT_LT(ms, 800);
  EXPECT_EQ(gLookupsStarted.load(), 1);
  EXPECT_EQ(gLookupsAlive.load(), 0);
}

// The time the resolver took counts against the one time-out: 250 ms of
// lookup leave 250 of 500 for the unanswered address.
TEST_F(ScriptedResolver, TheResolversTimeCountsAgainstTheOneTimeOut) {
  Unanswered silent;
  gLookupMs = 250;
  gLookupAddresses = {Loopback4(silent.port())};
  const auto start = Clock::now();
  const Connected c = ConnectTcp("plc-7.plant.local", silent.port(), 500, kNotCancelled, StartScripted);
  const long long ms = MsSince(start);
  EXPECT_EQ(c.error, "connect timed out after 500 ms");
  EXPECT_GE(ms, 490);
  EXPECT_LT(ms, 1000);
}

TEST_F(ScriptedResolver, ACancelEndsTheWaitForTheResolver) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel = true;
  });
  const auto start = Clock::now();
  const Connected c = ConnectTcp("plc-7.plant.local", 502, 10000, cancel, StartScripted);
  const long long ms = MsSince(start);
  canceller.join();
  EXPECT_EQ(c.error, "connect cancelled");
  EXPECT_LT(ms, 1000);
}

// Numeric addresses never reach the resolver, an IPv6 text that is no
// address included.
TEST_F(ScriptedResolver, ANumericAddressIsNotLookedUp) {
  Port refused(AF_INET, false);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(ConnectTcp("127.0.0.1", refused.port(), 1000, kNotCancelled, StartScripted).error,
            kRefused);
  const Connected bad = ConnectTcp("1::2::3", 502, 1000, kNotCancelled, StartScripted);
  EXPECT_EQ(bad.error.rfind("cannot resolve: ", 0), 0u) << bad.error;
  EXPECT_EQ(gLookupsStarted.load(), 0);
}

bool Ipv6OnLoopback(std::string* why) {
  std::ifstream disabled("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
  int value = 1;
  if (!(disabled >> value)) {
    *why = "the kernel has no IPv6 (/proc/sys/net/ipv6/conf/lo/disable_ipv6 missing)";
    return false;
  }
  if (value != 0) {
    *why = "IPv6 is disabled on lo (/proc/sys/net/ipv6/conf/lo/disable_ipv6 = 1)";
    return false;
  }
  return true;
}

// The system's resolver: localhost from the hosts file, ::1 as a number.
TEST(SystemResolver, ConnectsByLocalhostAndByIpv6Loopback) {
  Port v4(AF_INET, true);
  ASSERT_TRUE(v4.ok());
  const Connected byName = ConnectTcp("localhost", v4.port(), 2000, kNotCancelled);
  ASSERT_NE(byName.socket, kNoSocket) << byName.error;
  CloseSocket(byName.socket);
  EXPECT_EQ(byName.peer, "127.0.0.1:" + std::to_string(v4.port()));

  std::string why;
  if (!Ipv6OnLoopback(&why)) GTEST_SKIP() << "no ::1: " << why;
  Port v6(AF_INET6, true);
  ASSERT_TRUE(v6.ok()) << "IPv6 is enabled, yet no listener on [::1]";
  const Connected byIpv6 = ConnectTcp("::1", v6.port(), 2000, kNotCancelled);
  ASSERT_NE(byIpv6.socket, kNoSocket) << byIpv6.error;
  CloseSocket(byIpv6.socket);
  EXPECT_EQ(byIpv6.peer, "[::1]:" + std::to_string(v6.port()));
}

// RFC 6761: .invalid never resolves.  Without a name server the resolver
// may fail at once or only after its own time-outs: either way Connect ends
// within its time-out with "cannot resolve" and the reason.
TEST(SystemResolver, ANameThatDoesNotResolveFailsWithinTheTimeOut) {
  const auto start = Clock::now();
  const Connected c = ConnectTcp("name.invalid", 502, 1500, kNotCancelled);
  const long long ms = MsSince(start);
  EXPECT_EQ(c.socket, kNoSocket);
  EXPECT_EQ(c.error.rfind("cannot resolve: ", 0), 0u) << c.error;
  EXPECT_GT(c.error.size(), std::string("cannot resolve: ").size());
  EXPECT_LT(ms, 1500 + 500);
  std::printf("name.invalid failed after %lld ms: %s\n", ms, c.error.c_str());
}

}  // namespace
}  // namespace calvion
