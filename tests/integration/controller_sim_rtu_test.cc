// controller-sim's RTU transports from outside: raw RTU frames over TCP
// (--rtu-listen) and on the pseudo-terminal it makes (--pty), sent by a
// client of this file's own: a bus that answers only the addressed unit,
// broadcast, silence for garbage, answers paced at the baud rate, each line
// fault's bytes on the wire, and the options that set it all up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "controller_protocol/crc16.h"
#include "tests/integration/http_exchange.h"
#include "tests/support/process.h"
#include "tests/support/startup_line.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

Bytes Rtu(Bytes frame) {
  protocol::AppendCrc16(&frame);
  return frame;
}
Bytes ReadRequest(uint8_t unit, uint16_t address, uint16_t count) {
  return Rtu({unit, 3, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
              static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}
Bytes WriteRequest(uint8_t unit, uint16_t address, uint16_t value) {
  return Rtu({unit, 6, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// controller-sim with its start-up lines read: the RTU port and the serial line (the pty it made, or the device given).
class RtuSim {
 public:
  explicit RtuSim(const std::vector<std::string>& arguments) {
    if (!process_.Start(CONTROLLER_SIM, arguments)) return;
    while (lines_.size() < Expected(arguments)) {
      const StartupLine line = WaitForStartupLine(
          process_, {kListeningOn, kRtuListeningOn, kSerialLineOn, kFrontPanelOn},
          arguments.empty() ? 10000 : 3000);
      if (line.prefix.empty()) break;
      lines_.push_back(line);
      if (line.prefix == kRtuListeningOn) {
        rtuPort_ = line.port;
      } else if (line.prefix == kSerialLineOn) {
        ptyPath_ = line.rest;
      } else if (line.prefix == kFrontPanelOn) {
        panelPort_ = PortOfPanelLine(line.line);
      }
    }
  }
  uint16_t rtuPort() const { return rtuPort_; }
  const std::string& ptyPath() const { return ptyPath_; }
  uint16_t panelPort() const { return panelPort_; }
  const std::vector<StartupLine>& lines() const { return lines_; }

 private:
  static size_t Expected(const std::vector<std::string>& arguments) {
    size_t lines = 0;
    for (const std::string& a : arguments) {
      lines += a == "--listen" || a == "--rtu-listen" || a == "--pty" || a == "--serial" || a == "--http";
    }
    return lines;
  }
  BackgroundProcess process_;
  std::vector<StartupLine> lines_;
  uint16_t rtuPort_ = 0;
  std::string ptyPath_;
  uint16_t panelPort_ = 0;
};

// One end of an RTU link: a TCP socket or the pty's slave, as a file
// descriptor read with deadlines.
class Link {
 public:
  static std::unique_ptr<Link> Tcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return nullptr;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::unique_ptr<Link>(new Link(fd));
  }
  static std::unique_ptr<Link> Pty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return nullptr;
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    ::tcflush(fd, TCIOFLUSH);
    return std::unique_ptr<Link>(new Link(fd));
  }
  // A pty's master, already open: raw by nature (its line discipline is
  // the slave's).
  static std::unique_ptr<Link> Adopt(int fd) {
    if (fd < 0) return nullptr;
    return std::unique_ptr<Link>(new Link(fd));
  }
  ~Link() { ::close(fd_); }

  bool Send(const Bytes& bytes) { return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
  // Up to size bytes, as many as came before the deadline.
  Bytes Receive(size_t size, Millis timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    Bytes got;
    while (got.size() < size) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buffer[512];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, size - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // What arrives within window, however much.
  Bytes ReceiveFor(Millis window) { return Receive(4096, window); }

 private:
  explicit Link(int fd) : fd_(fd) {}
  int fd_;
};

// Both carriers of one controller-sim.
struct Carriers {
  std::unique_ptr<Link> tcp;
  std::unique_ptr<Link> pty;
  std::vector<std::pair<const char*, Link*>> Each() { return {{"rtu-tcp", tcp.get()}, {"pty", pty.get()}}; }
};
Carriers Connect(const RtuSim& sim) {
  Carriers c;
  c.tcp = Link::Tcp(sim.rtuPort());
  c.pty = Link::Pty(sim.ptyPath());
  return c;
}

std::vector<std::string> BothCarriers(std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"--rtu-listen", "127.0.0.1:0", "--pty"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

TEST(ControllerSimRtu, ReadsWritesAndExceptionsOnBothCarriers) {
  RtuSim sim(BothCarriers({"--units", "1,3"}));
  ASSERT_NE(sim.rtuPort(), 0);
  ASSERT_FALSE(sim.ptyPath().empty());
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  for (auto [name, link] : carriers.Each()) {
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {ReadRequest(3, 0, 1), Rtu({3, 3, 2, 0x43, 0x56})},
        {WriteRequest(3, 273, 0), WriteRequest(3, 273, 0)},
        {ReadRequest(3, 273, 1), Rtu({3, 3, 2, 0, 0})},
        {WriteRequest(3, 273, 1), WriteRequest(3, 273, 1)},
        {WriteRequest(1, 0, 1), Rtu({1, 0x86, 2})},     // register 0 is read-only
        {Rtu({1, 43, 14, 1, 0}), Rtu({1, 0xAB, 1})},    // a function nobody knows
    };
    for (const auto& [request, answer] : cases) {
      ASSERT_TRUE(link->Send(request)) << name;
      EXPECT_EQ(answer, link->Receive(answer.size(), Millis(2000))) << name;
    }
    EXPECT_TRUE(link->ReceiveFor(Millis(50)).empty()) << name << ": nothing behind the answers";
  }
}

TEST(ControllerSimRtu, ABroadcastWriteRunsOnEveryUnitAndNobodyAnswers) {
  RtuSim sim(BothCarriers({"--units", "1-3"}));
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  uint16_t value = 0;
  for (auto [name, link] : carriers.Each()) {
    ASSERT_TRUE(link->Send(WriteRequest(0, 273, value))) << name;
    EXPECT_TRUE(link->ReceiveFor(Millis(300)).empty()) << name;
    for (uint8_t unit = 1; unit <= 3; ++unit) {
      ASSERT_TRUE(link->Send(ReadRequest(unit, 273, 1)));
      EXPECT_EQ(Rtu({unit, 3, 2, 0, static_cast<uint8_t>(value)}), link->Receive(7, Millis(2000)))
          << name << " unit " << int(unit);
    }
    // A read to unit 0 gets nothing either.
    ASSERT_TRUE(link->Send(ReadRequest(0, 0, 1)));
    EXPECT_TRUE(link->ReceiveFor(Millis(300)).empty()) << name;
    value = 1;
  }
}

TEST(ControllerSimRtu, UnservedIdsAndBadCrcsGetSilenceAndTheNextGoodFrameIsAnswered) {
  RtuSim sim(BothCarriers({"--units", "1,3"}));
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  for (auto [name, link] : carriers.Each()) {
    Bytes badCrc = ReadRequest(1, 0, 1);
    badCrc.back() ^= 0x01;
    for (const Bytes& silent : {ReadRequest(2, 0, 1), ReadRequest(255, 0, 1), badCrc}) {
      ASSERT_TRUE(link->Send(silent));
      EXPECT_TRUE(link->ReceiveFor(Millis(300)).empty()) << name << ": unit " << int(silent[0]);
    }
    ASSERT_TRUE(link->Send(ReadRequest(1, 0, 1)));
    EXPECT_EQ(Rtu({1, 3, 2, 0x43, 0x56}), link->Receive(7, Millis(2000))) << name;
  }
}

// Byte k of an answer leaves once k characters would have crossed the line
// after the silence and the turnaround.  A read of 31 registers is answered
// with 67 bytes; 8E1 is 11 bits a character, and a time on the line is
// rounded up to the microsecond:
//    9600 baud:  3.5 characters = 38.5 / 9600 s = 4010.4 us, so 4011 us
//                1 character   =  11 / 9600 s  =  1145.8 us, so  1146 us
//                67 characters = 737 / 9600 s  = 76770.8 us, so 76771 us
//                66 characters = 726 / 9600 s  = 75625 us
//   38400 baud:  3.5 characters: a fixed 1750 us above 19200 baud
//                1 character   =  11 / 38400 s =   286.5 us, so   287 us
//                67 characters = 737 / 38400 s = 19192.7 us, so 19193 us
//                66 characters = 726 / 38400 s = 18906.25 us, 18906 us here
// With a turnaround of 5000 us the first byte can arrive no sooner than
// silence + 5000 + 1 character after the request, the last no sooner than
// silence + 5000 + 67 characters: lower bounds that hold for every answer, taken from just
// before the write that carries the request's last byte (the controller
// cannot have it earlier).  The rest of the answer takes 66 characters
// from the first byte's arrival on.  How much later than that the first
// byte and the rest may come is bounded for the quickest of five answers
// only, by kMargin: timer and scheduling latency on a loaded two-core
// machine, where a single answer can be tens of milliseconds late.
TEST(ControllerSimRtu, AnswersLeaveAtTheBaudRateAfterTheTurnaround) {
  constexpr Micros kMargin(20000);
  struct Case {
    int32_t baud;
    Micros firstByte;    // silence + turnaround + 1 character
    Micros wholeAnswer;  // silence + turnaround + 67 characters
    Micros restOfIt;     // 66 characters
  };
  for (const Case c : {Case{9600, Micros(4011 + 5000 + 1146), Micros(4011 + 5000 + 76771), Micros(75625)},
                       Case{38400, Micros(1750 + 5000 + 287), Micros(1750 + 5000 + 19193), Micros(18906)}}) {
    RtuSim sim(BothCarriers({"--baud", std::to_string(c.baud), "--turnaround-ms", "5"}));
    Carriers carriers = Connect(sim);
    ASSERT_TRUE(carriers.tcp && carriers.pty);
    for (auto [name, link] : carriers.Each()) {
      Micros quickestFirst = Micros::max();
      Micros quickestRest = Micros::max();
      for (int round = 0; round < 5; ++round) {
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(link->Send(ReadRequest(1, 0, 31)));
        ASSERT_EQ(1u, link->Receive(1, Millis(2000)).size()) << name;
        const Clock::time_point firstAt = Clock::now();
        ASSERT_EQ(66u, link->Receive(66, Millis(2000)).size()) << name;
        const Clock::time_point lastAt = Clock::now();
        const Micros first = std::chrono::duration_cast<Micros>(firstAt - sent);
        const Micros whole = std::chrono::duration_cast<Micros>(lastAt - sent);
        const Micros rest = std::chrono::duration_cast<Micros>(lastAt - firstAt);
        EXPECT_GE(first.count(), c.firstByte.count()) << name << " at " << c.baud;
        EXPECT_GE(whole.count(), c.wholeAnswer.count()) << name << " at " << c.baud;
        quickestFirst = std::min(quickestFirst, first);
        quickestRest = std::min(quickestRest, rest);
        std::this_thread::sleep_for(Millis(20));
      }
      EXPECT_LE(quickestFirst.count(), (c.firstByte + kMargin).count()) << name << " at " << c.baud;
      EXPECT_LE(quickestRest.count(), (c.restOfIt + kMargin).count()) << name << " at " << c.baud;
    }
  }
}

// Each line fault's bytes as they arrive, for a read of register 0 of unit
// 1 (01 03 02 43 56 + CRC).
TEST(ControllerSimRtu, EachLineFaultPutsItsBytesOnTheWire) {
  const Bytes answer = Rtu({1, 3, 2, 0x43, 0x56});
  Bytes badCrc = answer;
  badCrc[5] = static_cast<uint8_t>(~badCrc[5]);
  badCrc[6] = static_cast<uint8_t>(~badCrc[6]);
  Bytes noisy = {0xFF, 0xFF};
  noisy.reserve(2 + answer.size());
  for (uint8_t byte : answer) noisy.push_back(byte);
  Bytes lost = answer;
  lost.erase(lost.begin() + 3);
  const Bytes second = Rtu({2, 0x83, 4});
  Bytes mixed = answer;
  for (size_t i = 0; i < second.size(); ++i) mixed[i] &= second[i];
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"*:bad-crc@0", badCrc}, {"*:noise=2@0", noisy}, {"*:lost-byte=4@0", lost}, {"*:collision@0", mixed}};
  for (const auto& [fault, expected] : cases) {
    RtuSim sim(BothCarriers({"--fault", fault}));
    Carriers carriers = Connect(sim);
    ASSERT_TRUE(carriers.tcp && carriers.pty) << fault;
    for (auto [name, link] : carriers.Each()) {
      ASSERT_TRUE(link->Send(ReadRequest(1, 0, 1)));
      EXPECT_EQ(expected, link->ReceiveFor(Millis(300))) << fault << " on " << name;
    }
  }
}

// late-answer: the answer to the first request comes after the client gave
// up on it and sent the next, so the first bytes the second request sees
// are the first one's answer.
TEST(ControllerSimRtu, ALateAnswerLandsDuringTheNextRequest) {
  RtuSim sim(BothCarriers({"--fault", "*:late-answer=400@0"}));
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  for (auto [name, link] : carriers.Each()) {
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(link->Send(ReadRequest(1, 0, 1)));
    EXPECT_TRUE(link->ReceiveFor(Millis(250)).empty()) << name << ": the client's time-out passes first";
    ASSERT_TRUE(link->Send(ReadRequest(1, 3, 1)));  // page count: 10
    EXPECT_EQ(Rtu({1, 3, 2, 0x43, 0x56}), link->Receive(7, Millis(1000))) << name;
    EXPECT_GE(std::chrono::duration_cast<Millis>(Clock::now() - sent).count(), 400) << name;
    EXPECT_EQ(Rtu({1, 3, 2, 0, 10}), link->Receive(7, Millis(1000))) << name;
  }
}

TEST(ControllerSimRtu, EveryTransportPrintsItsLineInOrderAndServesOnePlant) {
  RtuSim sim({"--http", "127.0.0.1:0", "--pty", "--listen", "127.0.0.1:0", "--rtu-listen", "127.0.0.1:0"});
  ASSERT_EQ(4u, sim.lines().size());
  const std::string order[] = {kListeningOn, kRtuListeningOn, kSerialLineOn, kFrontPanelOn};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i], sim.lines()[i].prefix) << sim.lines()[i].line;
    EXPECT_EQ("", sim.lines()[i].before) << "nothing between the lines";
  }
  for (const StartupLine& tcp : {sim.lines()[0], sim.lines()[1]}) {
    EXPECT_NE(0, tcp.port) << tcp.line;
    EXPECT_EQ("127.0.0.1:" + std::to_string(tcp.port), tcp.rest);
  }
  EXPECT_TRUE(std::regex_match(sim.ptyPath(), std::regex(R"(/dev/pts/[0-9]+)"))) << sim.ptyPath();
  EXPECT_NE(0, sim.panelPort()) << sim.lines()[3].line;
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  // A write on one transport shows on the other: one plant.
  ASSERT_TRUE(carriers.pty->Send(WriteRequest(1, 273, 0)));
  ASSERT_EQ(8u, carriers.pty->Receive(8, Millis(2000)).size());
  ASSERT_TRUE(carriers.tcp->Send(ReadRequest(1, 273, 1)));
  EXPECT_EQ(Rtu({1, 3, 2, 0, 0}), carriers.tcp->Receive(7, Millis(2000)));
  // The traffic log names each frame's transport, and says why bytes were dropped.
  Bytes badCrc = ReadRequest(1, 0, 1);
  badCrc.back() ^= 0x01;
  ASSERT_TRUE(carriers.tcp->Send(badCrc));
  std::this_thread::sleep_for(Millis(100));
  const std::string traffic = HttpExchange(sim.panelPort(), "GET", "/api/traffic").body;
  EXPECT_NE(std::string::npos, traffic.find(R"("direction":"request","hex":"01 06 01 11 00 00 )")) << traffic;
  EXPECT_TRUE(std::regex_search(traffic, std::regex(R"("hex":"01 06 01 11 00 00 [0-9a-f ]+","peer":"/dev/pts/[0-9]+","time_ms":[0-9]+,"transport":"serial")")))
      << traffic;
  EXPECT_TRUE(std::regex_search(traffic, std::regex(R"("direction":"dropped","hex":"01 03 00 00 00 01 84 0b","peer":"127\.0\.0\.1:[0-9]+","reason":"bad CRC: received 84 0B, computed 84 0A","time_ms":[0-9]+,"transport":"rtu-tcp","unit":1)")))
      << traffic;
  // The line faults are there to switch.
  EXPECT_NE(std::string::npos, HttpExchange(sim.panelPort(), "GET", "/api/faults").body.find(R"("bad_crc":false)"));
}


// The time from just before the write that carries a request to the first
// byte of what comes back, and to the last of answerSize bytes.
struct Timed {
  Bytes bytes;
  Micros first{0};
  Micros last{0};
};
Timed Exchange(Link* link, const Bytes& request, size_t answerSize) {
  Timed timed;
  const Clock::time_point sent = Clock::now();
  if (!link->Send(request)) return timed;
  timed.bytes = link->Receive(1, Millis(3000));
  timed.first = std::chrono::duration_cast<Micros>(Clock::now() - sent);
  if (timed.bytes.empty()) return timed;
  const Bytes rest = link->Receive(answerSize - 1, Millis(3000));
  timed.last = std::chrono::duration_cast<Micros>(Clock::now() - sent);
  timed.bytes.insert(timed.bytes.end(), rest.begin(), rest.end());
  return timed;
}

// How late the quickest of five answers may be on a loaded two-core
// machine: timer and scheduling latency of both processes.
constexpr Micros kLoadedMargin(20000);

// An answer starts no sooner than 3.5 characters of silence and the
// turnaround (2 ms by default) after its request, and its first byte is
// there one character later.  8E1, rounded up to the microsecond:
//     1200 baud: 38.5 / 1200 s = 32083.3 us -> 32084; 11 / 1200 s = 9166.7 -> 9167
//     9600 baud: 38.5 / 9600 s =  4010.4 us ->  4011; 11 / 9600 s = 1145.8 -> 1146
//    19200 baud: 38.5 / 19200 s = 2005.2 us ->  2006; 11 / 19200 s = 572.9 -> 573
//   115200 baud: a fixed 1750 us;                     11 / 115200 s = 95.5 -> 96
TEST(ControllerSimRtu, EveryAnswerWaitsForTheSilenceAndTheTurnaroundAtEveryBaudRate) {
  const Bytes answer = Rtu({1, 3, 2, 0x43, 0x56});
  struct Case {
    int32_t baud;
    Micros firstByte;
  };
  for (const Case c : {Case{1200, Micros(32084 + 2000 + 9167)}, Case{9600, Micros(4011 + 2000 + 1146)},
                       Case{19200, Micros(2006 + 2000 + 573)}, Case{115200, Micros(1750 + 2000 + 96)}}) {
    RtuSim sim({"--pty", "--baud", std::to_string(c.baud)});
    const std::unique_ptr<Link> pty = Link::Pty(sim.ptyPath());
    ASSERT_TRUE(pty) << c.baud;
    Micros quickest = Micros::max();
    for (int round = 0; round < 5; ++round) {
      const Timed timed = Exchange(pty.get(), ReadRequest(1, 0, 1), answer.size());
      ASSERT_EQ(answer, timed.bytes) << c.baud;
      EXPECT_GE(timed.first.count(), c.firstByte.count()) << c.baud << " baud, round " << round;
      quickest = std::min(quickest, timed.first);
      std::this_thread::sleep_for(Millis(20));
    }
    EXPECT_LE(quickest.count(), (c.firstByte + kLoadedMargin).count()) << c.baud;
  }
}

// Bytes with no silence between them are one frame, whatever the first
// ones say about their length: two requests in one write, or a request
// with a stray byte behind it, are one frame whose CRC fails.  The next
// request after a silence is answered.  RTU over TCP frames by the same
// silences.
TEST(ControllerSimRtu, BackToBackRequestsAndAStrayByteAreOneBadFrame) {
  RtuSim sim(BothCarriers({"--baud", "9600"}));
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  Bytes twice = ReadRequest(1, 0, 1);
  const Bytes second = ReadRequest(1, 3, 1);
  twice.insert(twice.end(), second.begin(), second.end());
  Bytes stray = ReadRequest(1, 0, 1);
  stray.push_back(0x00);
  for (auto [name, link] : carriers.Each()) {
    for (const Bytes& glued : {twice, stray}) {
      ASSERT_TRUE(link->Send(glued));
      EXPECT_TRUE(link->ReceiveFor(Millis(300)).empty()) << name << ": " << glued.size() << " bytes";
      ASSERT_TRUE(link->Send(ReadRequest(1, 3, 1)));
      EXPECT_EQ(Rtu({1, 3, 2, 0, 10}), link->Receive(7, Millis(2000))) << name;
    }
  }
}

// A request in two writes.  At 1200 baud 8E1, 1.5 characters are 13.75 ms
// and 3.5 characters 32.08 ms: a pause of 50 ms makes two fragments, each a
// bad frame; one shorter than 1.5 characters (measured between the two
// writes; a round where the client itself was held up longer is tried
// again) leaves one frame, answered.
TEST(ControllerSimRtu, ARequestSplitByASilenceIsTwoBadFragmentsAndByAShortPauseIsAnswered) {
  RtuSim sim(BothCarriers({"--baud", "1200"}));
  Carriers carriers = Connect(sim);
  ASSERT_TRUE(carriers.tcp && carriers.pty);
  const Bytes request = ReadRequest(1, 0, 1);
  const Bytes head(request.begin(), request.begin() + 3);
  const Bytes tail(request.begin() + 3, request.end());
  const Bytes answer = Rtu({1, 3, 2, 0x43, 0x56});
  for (auto [name, link] : carriers.Each()) {
    ASSERT_TRUE(link->Send(head));
    std::this_thread::sleep_for(Millis(50));
    ASSERT_TRUE(link->Send(tail));
    EXPECT_TRUE(link->ReceiveFor(Millis(400)).empty()) << name << ": split by 50 ms";
    bool tried = false;
    for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
      const Clock::time_point headSent = Clock::now();
      ASSERT_TRUE(link->Send(head));
      std::this_thread::sleep_for(Millis(2));
      const Micros pause = std::chrono::duration_cast<Micros>(Clock::now() - headSent);
      ASSERT_TRUE(link->Send(tail));
      if (pause >= Micros(13750)) {
        // Held up past 1.5 characters: let the line fall quiet, try again.
        link->ReceiveFor(Millis(400));
        continue;
      }
      tried = true;
      EXPECT_EQ(answer, link->Receive(answer.size(), Millis(2000))) << name << ": split by " << pause.count()
                                                                    << " us";
    }
    EXPECT_TRUE(tried) << name << ": the client never wrote two pieces within 1.5 characters";
  }
}

// --echo: the client hears its own request first, at the line's pace, and
// the answer a silence and the turnaround after the echo's end.  At 9600
// 8E1 the 8 bytes of the request take 88 / 9600 s = 9166.7 us (9167), so
// the answer's first byte comes no sooner than 9167 + 4011 + 2000 + 1146 us
// after the request.
TEST(ControllerSimRtu, WithEchoTheRequestComesBackBeforeItsAnswer) {
  RtuSim sim({"--pty", "--baud", "9600", "--echo"});
  const std::unique_ptr<Link> pty = Link::Pty(sim.ptyPath());
  ASSERT_TRUE(pty);
  const Bytes request = ReadRequest(1, 0, 1);
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(pty->Send(request));
  EXPECT_EQ(request, pty->Receive(request.size(), Millis(2000)));
  const Micros echoEnd = std::chrono::duration_cast<Micros>(Clock::now() - sent);
  EXPECT_GE(echoEnd.count(), 9167);
  ASSERT_EQ(1u, pty->Receive(1, Millis(2000)).size());
  const Micros answerStart = std::chrono::duration_cast<Micros>(Clock::now() - sent);
  EXPECT_GE(answerStart.count(), 9167 + 4011 + 2000 + 1146);
  const Bytes answer = Rtu({1, 3, 2, 0x43, 0x56});
  EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), pty->Receive(answer.size() - 1, Millis(2000)));
  // Garbage comes back too: the line carries it whatever it is.
  const Bytes noise = {0x55, 0xAA};
  ASSERT_TRUE(pty->Send(noise));
  EXPECT_EQ(noise, pty->ReceiveFor(Millis(300)));
}

// A pty pair of the test's own: controller-sim opens the slave as a serial
// device (--serial), the test talks on the master.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      return;
    }
    slavePath_ = name;
    // Held open so that the master never sees a hang-up between openers.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PtyPair() {
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& slavePath() const { return slavePath_; }
  // The master as a Link, which closes it.
  std::unique_ptr<Link> Master() { return Link::Adopt(master_); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// On a serial device the answer goes to the driver whole, for the UART to
// pace: no gap of controller-sim's making inside it.  A pty as the device
// has no UART, so the whole answer lands at once, where paced writes would
// spread a 67-byte answer at 9600 baud over 66 characters (75625 us).  It
// starts once the silence and the turnaround passed: 4011 + 2000 us.
TEST(ControllerSimRtu, OnASerialDeviceEachAnswerIsWrittenWhole) {
  PtyPair pair;
  ASSERT_FALSE(pair.slavePath().empty());
  RtuSim sim({"--serial", pair.slavePath(), "--baud", "9600"});
  ASSERT_EQ(pair.slavePath(), sim.ptyPath());
  const std::unique_ptr<Link> master = pair.Master();
  Micros quickestSpread = Micros::max();
  for (int round = 0; round < 5; ++round) {
    const Timed timed = Exchange(master.get(), ReadRequest(1, 0, 31), 67);
    ASSERT_EQ(67u, timed.bytes.size());
    EXPECT_GE(timed.first.count(), 4011 + 2000) << "round " << round;
    quickestSpread = std::min(quickestSpread, timed.last - timed.first);
    std::this_thread::sleep_for(Millis(20));
  }
  EXPECT_LT(quickestSpread.count(), 10000) << "paced, it would take 75625 us";
}

}  // namespace
}  // namespace testsupport
