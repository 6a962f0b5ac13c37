// controller-sim from outside: the built binary on a free loopback port,
// driven with raw frames, signals and its command line, and by two clients
// that are not ours (pymodbus and mbpoll).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "simulator/main/sim_options.h"
#include "sondex_version.h"
#include "tests/integration/controller_sim_server.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<uint16_t>;

// Whole milliseconds on a steady clock, so a change of the wall clock can't upset a bound. The
// cast cuts off the fraction: 999.9 ms counts as 999.
long MillisSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<Millis>(Clock::now() - start).count());
}

// Reads register 0 of unit 1 and compares it with the identity word, so it suits only servers that
// answer for unit 1. The transaction number matters to callers that send several requests on one
// connection.
bool Identity(RawClient& client, uint16_t transaction = 1) {
  Words words;
  return client.ReadRegisters(transaction, 1, 0, 1, &words) && words == Words{0x4356};
}

TEST(ControllerSim, ListensOnTheRealPortAndEndsOnSignalsWithExitCode0) {
  // Each signal ends the process, so each round starts a server of its own.
  for (const bool sigint : {false, true}) {
    SimServer server;
    ASSERT_NE(server.port(), 0) << "no \"listening on\" line: '" << server.before() << "'";
    EXPECT_EQ(server.line(), "listening on 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.before(), "") << "the first line";
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    ASSERT_TRUE(Identity(client));
    // Nothing follows the one line.
    std::string more;
    // Asked after a request has been answered, so it also shows that serving a client prints
    // nothing on stdout.
    EXPECT_FALSE(server.process().ReadLine(100, &more)) << more;

    const Clock::time_point signalled = Clock::now();
    if (sigint) {
      server.process().Interrupt();
    } else {
      server.process().Terminate();
    }
    // The client is still connected here: the process has to end within the second without waiting
    // for it to hang up.
    EXPECT_EQ(server.process().Wait(1000), 0) << (sigint ? "SIGINT" : "SIGTERM");
    EXPECT_LT(MillisSince(signalled), 1000);
  }
}

// The parser's line for arguments (simulator/main/sim_options_test.cc has
// every case); empty when it accepts them.
std::string ParserError(const std::vector<std::string>& arguments) {
  // Argument 0 is the program's name, which a parser of argv expects. The other pointers point
  // into arguments, which outlives the call. No null pointer ends the list, so the count passed
  // along is its only bound.
  std::vector<const char*> argv = {"controller-sim"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  sim::SimOptions options;
  std::string error;
  if (sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) return "";
  return error;
}

// The process prints the parser's one line on stderr, once, and nothing on
// stdout, and ends with exit code 2: one command line for each way the
// parser refuses (a value, a missing value, an unknown option, two options
// together, an option that needs another).
TEST(ControllerSim, BadOptionsGetTheParsersLineAndExitCode2) {
  // Every entry has to be refused by the parser itself. A command line that fails only when
  // something is opened ends with exit code 1 and belongs in the next test.
  const std::vector<std::vector<std::string>> cases = {
      {"--slave", "0"},
      {"--listen"},
      {"--frobnicate"},
      {"--pty", "--serial", "/dev/ttyS0"},
      {"--fault", "*:bad-crc@0"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string what;
    for (const std::string& argument : arguments) what += argument + " ";
    const std::string line = ParserError(arguments);
    // Guards the run below: arguments the parser accepts would start the simulator instead of
    // ending it with a message.
    ASSERT_NE(line, "") << what;
    const ProcessResult result = RunProcess(CONTROLLER_SIM, arguments);
    EXPECT_EQ(result.exitCode, 2) << what;
    EXPECT_EQ(result.out, "") << what;
    // The expected text comes from the same parser, linked into this test, so its wording may
    // change freely. What is pinned here is the program name in front, the single newline and the
    // stream.
    EXPECT_EQ(result.err, "controller-sim: " + line + "\n") << what;
  }
  // Help that was asked for is a success: exit code 0, text on stdout. Two option names stand for
  // the whole list.
  const ProcessResult help = RunProcess(CONTROLLER_SIM, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--stop-answering-after"), std::string::npos);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
}

// A port that is taken or a serial device that is not there is an error of
// its own, not a usage fault: one line, exit code 1.
TEST(ControllerSim, WhatCannotBeOpenedIsOneLineAndExitCode1) {
  SimServer first;
  ASSERT_NE(first.port(), 0);
  // The first server holds this port until the end of the test, which is what makes the second
  // one's attempt to listen fail.
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--listen", taken}, "controller-sim: cannot listen on " + taken + ": "},
      {{"--serial", "/dev/no-such-tty"}, "controller-sim: cannot open serial line /dev/no-such-tty: open: "},
  };
  for (const auto& [arguments, start] : cases) {
    const ProcessResult result = RunProcess(CONTROLLER_SIM, arguments);
    EXPECT_EQ(result.exitCode, 1) << start;
    EXPECT_EQ(result.out, "") << start;
    // rfind with position 0 can match only at the beginning, so this is a "starts with" test. The
    // system's own error text follows and is left open.
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    // regex_match has to cover all of stderr: some characters that are not newlines, then one
    // newline at the very end.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("[^\n]+\n"))) << "one line: " << result.err;
  }
}

// The project's version on one line, beside other options too: the server
// never starts, so a taken port cannot fail it.
TEST(ControllerSim, VersionPrintsTheProjectsVersionAndExits) {
  SimServer first;
  ASSERT_NE(first.port(), 0);
  // Had the second command line below tried to listen here, it would have ended with exit code 1
  // and an error line, as in the test above.
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--version"}, {"--units", "1-3", "--listen", taken, "--version"}}) {
    const ProcessResult version = RunProcess(CONTROLLER_SIM, arguments);
    EXPECT_EQ(version.exitCode, 0) << arguments.size();
    // SONDEX_VERSION is a string literal that the compiler joins with its neighbours, so a new
    // project version needs no change here.
    EXPECT_EQ(version.out, "controller-sim " SONDEX_VERSION "\n");
    EXPECT_EQ(version.err, "");
  }
}

TEST(ControllerSim, AMalformedFrameClosesThatConnectionOnly) {
  SimServer server;
  ASSERT_NE(server.port(), 0);
  RawClient live;
  ASSERT_TRUE(live.Connect(server.port()));
  // The length field (bytes 4 and 5) counts the unit id and all that follows: 6 for a sound read.
  // 300 is 0x012C, and only two of those bytes are sent, so the server has to refuse on the header
  // alone. In the last frame the length 9 is right, but the byte count says 4 where 2 bytes of
  // data follow.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
      {"length 1", {0, 1, 0, 0, 0, 1, 1}},
      {"length 300", {0, 1, 0, 0, 0x01, 0x2C, 1, 3}},
      {"read with a 3-byte body", {0, 1, 0, 0, 0, 5, 1, 3, 0, 0, 0}},
      {"write with a byte count beyond the frame", {0, 1, 0, 0, 0, 9, 1, 16, 0, 200, 0, 1, 4, 0, 1}},
  };
  uint16_t transaction = 1;
  for (const auto& [what, frame] : cases) {
    RawClient bad;
    ASSERT_TRUE(bad.Connect(server.port())) << what;
    // A good read comes first, so the close that follows can only be put down to the bad frame,
    // not to a connection that never worked.
    ASSERT_TRUE(Identity(bad, transaction++)) << what;
    ASSERT_TRUE(bad.Send(frame)) << what;
    EXPECT_TRUE(bad.ClosedByPeer(Millis(2000))) << what;
    // The same connection lives through all five cases, which is the "only" in the test's name.
    EXPECT_TRUE(Identity(live, transaction++)) << what;
  }
}

TEST(ControllerSim, AHalfSentFrameDoesNotHoldUpAnotherClient) {
  SimServer server;
  ASSERT_NE(server.port(), 0);
  RawClient stalledHeader, stalledBody, live;
  ASSERT_TRUE(stalledHeader.Connect(server.port()));
  ASSERT_TRUE(stalledBody.Connect(server.port()));
  ASSERT_TRUE(live.Connect(server.port()));
  const Bytes read = ReadFrame(9, 1, 22, 2);
  // 3 of the 12 bytes end inside the 7-byte header. The 9 bytes sent on the other connection hold
  // the whole header, the function code and half of the address, so the server is left waiting in
  // both stages of reading a frame.
  ASSERT_TRUE(stalledHeader.Send(Bytes(read.begin(), read.begin() + 3)));
  ASSERT_TRUE(stalledBody.Send(Bytes(read.begin(), read.begin() + 9)));
  // The slowest answer is kept rather than an average, so a single stall among the 20 reads is
  // enough to fail.
  long worst = 0;
  for (uint16_t i = 0; i < 20; ++i) {
    const Clock::time_point sent = Clock::now();
    Words words;
    ASSERT_TRUE(live.ReadRegisters(i, 1, 22, 2, &words));
    worst = std::max(worst, MillisSince(sent));
  }
  // A stall would last until the idle time-out (60 s); the bound leaves room
  // for a loaded machine and sanitizers.
  EXPECT_LT(worst, 250);
  // The rest of the half-sent frame still gets its answer.
  ASSERT_TRUE(stalledBody.Send(Bytes(read.begin() + 9, read.end())));
  Bytes answer;
  ASSERT_TRUE(stalledBody.ReceiveFrame(&answer));
  // The low byte of transaction 9: the answer belongs to the frame that was sent in two parts.
  EXPECT_EQ(answer[1], 9);
}

TEST(ControllerSim, FortyClientsAtOnceEachGetTheirOwnTransactionsInOrder) {
  SimServer server;
  ASSERT_NE(server.port(), 0);
  constexpr int kClients = 40;
  constexpr int kEach = 5;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int c = 0; c < kClients; ++c) {
    // Held by pointer, so the vector can grow without moving a connected client.
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->Connect(server.port())) << c;
  }
  // Every client's requests are in flight before any answer is read.
  for (int k = 0; k < kEach; ++k) {
    for (int c = 0; c < kClients; ++c) {
      // The number tells both client and request: client 7's third request is 7002. The largest,
      // 39 * 1000 + 4 = 39004, still fits in 16 bits; more than 65 clients would overflow it.
      const uint16_t transaction = static_cast<uint16_t>(c * 1000 + k);
      // A server started without unit options answers unit 1 and unit 255 alike, and the answer
      // has to carry the id that was asked for.
      const uint8_t unit = (c % 2) ? 1 : 255;
      // Each request of a client reads one register more than the one before, so the size of an
      // answer also tells which request it belongs to.
      ASSERT_TRUE(clients[c]->Send(ReadFrame(transaction, unit, 0, 1 + k)));
    }
  }
  for (int c = 0; c < kClients; ++c) {
    for (int k = 0; k < kEach; ++k) {
      Bytes frame;
      ASSERT_TRUE(clients[c]->ReceiveFrame(&frame)) << c << "/" << k;
      EXPECT_EQ((frame[0] << 8) | frame[1], c * 1000 + k);
      EXPECT_EQ(frame[6], (c % 2) ? 1 : 255);
      // The byte count is two per register: request k = 3 reads 4 registers and gets 8. A right
      // transaction number on another request's data would fail here.
      EXPECT_EQ(frame[8], 2 * (1 + k)) << "answer to another request";
      // All the reads start at address 0, so the first word is the identity whatever their length.
      EXPECT_EQ((frame[9] << 8) | frame[10], 0x4356);
    }
  }
}

TEST(ControllerSim, IdleConnectionsAreClosedBusyOnesKept) {
  // The busy client asks about every 100 ms, well inside the 400 ms limit, and goes on for 1200
  // ms, three times the limit. A time-out counted from the connect instead of from the last
  // activity would cut it off.
  SimServer server({"--idle-timeout", "0.4"});
  ASSERT_NE(server.port(), 0);
  RawClient idle, busy;
  ASSERT_TRUE(idle.Connect(server.port()));
  ASSERT_TRUE(busy.Connect(server.port()));
  const Clock::time_point start = Clock::now();
  for (uint16_t i = 0; MillisSince(start) < 1200; ++i) {
    ASSERT_TRUE(Identity(busy, i)) << "after " << MillisSince(start) << " ms";
    std::this_thread::sleep_for(Millis(100));
  }
  // The idle client has been silent for at least 1200 ms, so it should be closed by now; the 100
  // ms are only for noticing it.
  EXPECT_TRUE(idle.ClosedByPeer(Millis(100)));
}

TEST(ControllerSim, HundredsOfOpenConnectionsNeverLockOutANewClient) {
  SimServer server;  // the default cap: 100
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<RawClient>> silent;
  // Three times the cap, and none of them sends anything. Each connect still has to succeed, so
  // connections past the cap must push out older ones instead of being turned away.
  for (int c = 0; c < 300; ++c) {
    silent.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(silent.back()->Connect(server.port())) << c;
  }
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(server.port()));
  const Clock::time_point sent = Clock::now();
  EXPECT_TRUE(Identity(fresh));
  EXPECT_LT(MillisSince(sent), 1000);
  // The first ones were the least recently active: they made room.
  EXPECT_TRUE(silent.front()->ClosedByPeer(Millis(1000)));
}

TEST(ControllerSim, ReplyDelayHoldsBackEveryAnswerButNoOtherConnection) {
  SimServer server({"--reply-delay-ms", "300"});
  ASSERT_NE(server.port(), 0);
  RawClient first, second;
  ASSERT_TRUE(first.Connect(server.port()));
  ASSERT_TRUE(second.Connect(server.port()));
  // The clock starts before either request goes out, so both delays run side by side from about
  // here.
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(first.Send(ReadFrame(1, 1, 0, 1)));
  ASSERT_TRUE(second.Send(ReadFrame(2, 1, 0, 1)));
  Bytes frame;
  ASSERT_TRUE(second.ReceiveFrame(&frame));
  // Taken before the first client's answer is read, so that wait is not part of the measurement.
  const long secondMs = MillisSince(sent);
  ASSERT_TRUE(first.ReceiveFrame(&frame));
  // 10 ms below the delay allows for timer rounding. The upper bound of 550 stays under the 600 ms
  // that two delays one after the other would take.
  EXPECT_GE(secondMs, 290);
  EXPECT_LT(secondMs, 550) << "one connection's delay added to another's";
}

TEST(ControllerSim, StopAnsweringAfterReadsButNeverAnswersAgain) {
  SimServer server({"--stop-answering-after", "3"});
  ASSERT_NE(server.port(), 0);
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  // The limit counts answers over all connections: two to a and one to b use it up.
  EXPECT_TRUE(Identity(a, 1));
  EXPECT_TRUE(Identity(b, 2));
  EXPECT_TRUE(Identity(a, 3));
  Words words;
  EXPECT_FALSE(b.ReadRegisters(4, 1, 0, 1, &words, Millis(300)));  // the fourth in all
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send(ReadFrame(5, 1, 0, 1)));
  // A connection opened after the limit is accepted too, and its request is left unanswered
  // without a close.
  EXPECT_FALSE(c.ClosedByPeer(Millis(300))) << "the connection stays open, silent";
}

TEST(ControllerSim, DropAfterClosesEachConnectionAfterItsAnswers) {
  SimServer server({"--drop-after", "2"});
  ASSERT_NE(server.port(), 0);
  // The second round shows that the count belongs to the connection: a count for the whole server
  // would already be used up when the second client connects.
  for (int round = 0; round < 2; ++round) {
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    EXPECT_TRUE(Identity(client, 1));
    EXPECT_TRUE(Identity(client, 2));
    EXPECT_TRUE(client.ClosedByPeer(Millis(1000)));
  }
}

TEST(ControllerSim, ForcedExceptionsAnswerForTheirRegisters) {
  // Each value is a register address and the exception code it gets, and the option may be
  // repeated.
  SimServer server({"--exception", "23:4", "--exception", "2066:6"});
  ASSERT_NE(server.port(), 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  // Code 0 stands for a normal answer. Register 22, right beside 23, shows that a forced exception
  // does not spread to its neighbour.
  const std::vector<std::pair<uint16_t, int>> cases = {{23, 4}, {2066, 6}, {22, 0}, {273, 0}};
  uint16_t transaction = 0;
  for (const auto& [address, code] : cases) {
    Bytes frame;
    ASSERT_TRUE(client.Send(ReadFrame(++transaction, 1, address, 1)));
    ASSERT_TRUE(client.ReceiveFrame(&frame));
    if (code == 0) {
      EXPECT_EQ(frame[7], 3) << address;
    } else {
      // An exception carries the function code with its top bit set, 3 | 0x80 = 0x83, and the
      // exception code in the next byte.
      EXPECT_EQ(frame[7], 0x83) << address;
      EXPECT_EQ(frame[8], code) << address;
    }
  }
}

// Newlines are dropped, and a last line without one still counts as a line. A file that can't be
// opened gives an empty list, so callers check the size before they index.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A 32-bit float as two registers, high word first: 20000.0 is 0x469C4000 and gives 0x469C,
// 0x4000. The bits are copied with memcpy because reading a float through an integer pointer is
// undefined.
Words F32Words(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFF)};
}

TEST(ControllerSim, TraceHasARowForEverySimulatedSecondEvenWhenKilled) {
  const std::string path = testing::TempDir() + "controller_sim_trace.csv";
  // A file left by an earlier run could otherwise pass for this one's trace.
  std::remove(path.c_str());
  {
    // At speed 100 the 20 s dwell takes 0.2 s of real time. The 700 ms sleep below covers about 70
    // simulated seconds, enough for the dwell, its end and rows after it. The inner block ends the
    // server before the file is read.
    SimServer server({"--speed", "100", "--slave", "3", "--trace", path});
    ASSERT_NE(server.port(), 0);
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    // Page 1: a 20 s dwell with event output on, then End; started at once.
    Words page = {1, 1, 1, 2, 1, 1};
    for (uint16_t w : F32Words(0)) page.push_back(w);
    for (uint16_t w : F32Words(20000)) page.push_back(w);
    page.insert(page.end(), {3, 0, 1});
    Bytes frame;
    ASSERT_TRUE(client.Send(WriteFrame(1, 3, 1000, page)));
    ASSERT_TRUE(client.ReceiveFrame(&frame));
    // A write that was accepted echoes function 16; a refused one would come back as 0x90.
    ASSERT_EQ(frame[7], 16);
    ASSERT_TRUE(client.Send(WriteFrame(2, 3, 200, {1, 1, 0, 0, 2})));
    ASSERT_TRUE(client.ReceiveFrame(&frame));
    ASSERT_EQ(frame[7], 16);
    std::this_thread::sleep_for(Millis(700));
  }  // killed with SIGKILL here: no chance to flush at exit

  const std::vector<std::string> lines = Lines(path);
  // Well under the 70 or so rows expected, to allow for a slow machine, yet past the dwell's 20 s.
  ASSERT_GE(lines.size(), 40u);
  EXPECT_EQ(lines[0], "# controller-sim trace: speed=100 slave=3");
  EXPECT_EQ(lines[1], "time_s,pv,sv,op,program,page,segment,mode,cycle,status");
  EXPECT_EQ(lines[2], "0,25.00,25.00,0.00,0,0,0,0,0,0");
  // The three decimals are matched but not captured, so the groups are 1 time, 2 program, 3 page,
  // 4 segment, 5 mode, 6 cycle and 7 status.
  const std::regex row(R"((\d+),-?\d+\.\d\d,-?\d+\.\d\d,-?\d+\.\d\d,(\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
  bool sawDwell = false, sawEnded = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    std::smatch m;
    // The whole line has to match, so a last row cut short by the kill fails the test too.
    ASSERT_TRUE(std::regex_match(lines[i], m, row)) << "line " << i + 1 << ": " << lines[i];
    // Two heading lines come first, so index 2 is second 0 and index 41 is second 39.
    EXPECT_EQ(std::stoi(m[1]), static_cast<int>(i - 2)) << "a second missing or repeated";
    const int status = std::stoi(m[7]);
    if (m[2] == "1" && m[3] == "1" && m[5] == "3" && m[6] == "1" &&
        (status & 0b1001) == 0b1001) {
      sawDwell = true;  // running, event output on
    }
    // After the end the program number stays 1 while the mode falls back to 0. Status bit 2 tells
    // this from a program that is still running.
    if (m[2] == "1" && m[5] == "0" && (status & 0b100)) sawEnded = true;
  }
  EXPECT_TRUE(sawDwell) << "no row of the running dwell (program 1, page 1, mode 3, cycle 1)";
  EXPECT_TRUE(sawEnded) << "no row after the program ended";
}

// A plant answers each unit id it serves from that unit's own registers and
// every other id, 255 included, with exception 0x0B.
TEST(ControllerSimPlant, RoutesByUnitIdAndAnswersOthersWithGatewayException) {
  // The list mixes a range with a single id and serves 2, 3 and 9. Unit 1 is left out on purpose,
  // so that no default id can slip through.
  SimServer server({"--units", "2-3,9"});
  ASSERT_NE(server.port(), 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  // 60 ℃ on unit 3 only.
  const Words setPoint = {1, 0x4270, 0, 1};
  Bytes frame;
  // Four registers from 201: automatic 1, 60.0 as 0x4270 0x0000, then command code 1, which sets
  // the set-point.
  ASSERT_TRUE(client.Send(WriteFrame(1, 3, 201, setPoint)));
  ASSERT_TRUE(client.ReceiveFrame(&frame));
  ASSERT_EQ(frame[7], 16);
  // A positive value is the expected high word of the set-point, and 0x41C8 is the untouched 25.0.
  // A negative one is an exception code with its sign turned, so -0x0B expects 0x0B.
  const std::vector<std::pair<uint8_t, int>> cases = {
      {2, 0x41C8}, {3, 0x4270}, {9, 0x41C8}, {1, -0x0B}, {4, -0x0B}, {255, -0x0B}, {0, -0x0B}};
  uint16_t transaction = 10;
  for (const auto& [unit, expected] : cases) {
    ASSERT_TRUE(client.Send(ReadFrame(++transaction, unit, 12, 2)));
    ASSERT_TRUE(client.ReceiveFrame(&frame)) << int(unit);
    // The answer carries the id that was asked for, even when no such unit exists.
    EXPECT_EQ(frame[6], unit);
    if (expected < 0) {
      EXPECT_EQ(frame[7], 0x83) << int(unit);
      EXPECT_EQ(frame[8], -expected) << int(unit);
    } else {
      ASSERT_EQ(frame[7], 3) << int(unit);
      EXPECT_EQ((frame[9] << 8) | frame[10], expected) << int(unit) << ": SV's high word";
    }
  }
}

// Splits at commas and keeps empty fields between them: "a,,b" gives three. An empty field after a
// last comma is dropped, so the field count checked by the caller would come out one short.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  return fields;
}

// sondex drives unit 3 of a plant of eight through its whole script: unit 3
// runs the program, and the other seven's registers, program memory and
// trace rows stay those of a controller nobody touched.
TEST(ControllerSimPlant, SondexOnUnit3LeavesTheOtherSevenAlone) {
  const std::string path = testing::TempDir() + "controller_sim_plant_trace.csv";
  std::remove(path.c_str());
  SimServer server({"--units", "1-8", "--speed", "100", "--trace", path});
  ASSERT_NE(server.port(), 0);
  // After the address and port come the unit 3, 3 s of sampling, 1 s of holding and the set-point
  // 50.
  const ProcessResult run = RunProcess(SONDEX, {"127.0.0.1", std::to_string(server.port()), "3", "3",
                                                "1", "50"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("段索引"), std::string::npos);

  RawClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  uint16_t transaction = 0;
  for (uint8_t unit = 1; unit <= 8; ++unit) {
    Words words;
    // Unit 3 has run four commands, and its loaded pages 1 and 2 are bits 0 and 1, together 0b11.
    // Any command that went to the wrong unit would show in that unit's count.
    ASSERT_TRUE(client.ReadRegisters(++transaction, unit, 205, 2, &words)) << int(unit);
    // SetPoint, ClearAllPages, StartProgram and StopProgram; pages 1 and 2.
    const Words expected = unit == 3 ? Words{4, 0b11} : Words{0, 0};
    EXPECT_EQ(words, expected) << "205 commands run, 206 loaded pages, unit " << int(unit);
    // Unit 3's position depends on when the program was stopped, so for that unit only the read
    // itself has to succeed.
    ASSERT_TRUE(client.ReadRegisters(++transaction, unit, 20, 5, &words)) << int(unit);
    if (unit != 3) {
      EXPECT_EQ(words, Words(5, 0)) << "program position of unit " << int(unit);
    }
    ASSERT_TRUE(client.ReadRegisters(++transaction, unit, 3000, 6, &words)) << int(unit);
    if (unit != 3) {
      EXPECT_EQ(words, (Words{1, 1, 0, 2, 0, 0})) << "page 1 of unit " << int(unit);
    }
  }
  server.process().Terminate();
  // The trace is read only after the process has had time to end, so that no rows are still being
  // added.
  server.process().Wait(5000);

  const std::vector<std::string> lines = Lines(path);
  // Two heading lines, then eight rows for each of at least 100 simulated seconds. Holding and
  // sampling alone take 4 s of real time, about 400 simulated seconds.
  ASSERT_GE(lines.size(), 2u + 8 * 100);
  EXPECT_EQ(lines[0], "# controller-sim trace: speed=100 units=1,2,3,4,5,6,7,8");
  EXPECT_EQ(lines[1], "time_s,unit,pv,sv,op,program,page,segment,mode,cycle,status");
  bool unit3Ran = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 11u) << lines[i];
    // The rows go by second, and by unit within a second: index 20 gives 18 / 8 = 2 and 18 % 8 + 1
    // = 3, so second 2, unit 3.
    const int second = static_cast<int>((i - 2) / 8);
    const int unit = static_cast<int>((i - 2) % 8) + 1;
    ASSERT_EQ(f[0], std::to_string(second)) << "line " << i + 1;
    ASSERT_EQ(f[1], std::to_string(unit)) << "line " << i + 1;
    // Skips the first two fields and their two commas: in "12,3,25.00,..." that is 2 + 1 + 2 = 5
    // characters, and the rest starts at the temperature.
    const std::string rest = lines[i].substr(f[0].size() + f[1].size() + 2);
    if (unit == 3) {
      unit3Ran = unit3Ran || f[5] == "1";
    } else {
      EXPECT_EQ(rest, "25.00,25.00,0.00,0,0,0,0,0,0") << "line " << i + 1;
    }
  }
  EXPECT_TRUE(unit3Ran) << "no row of unit 3 running program 1";
}

TEST(ControllerSimOutsideClients, PymodbusReadsTheAnchorsAndStartsAndStopsAProgram) {
  SimServer server({"--slave", "5"});
  ASSERT_NE(server.port(), 0);
  const ProcessResult result = RunProcess(
      "/usr/bin/python3", {PYMODBUS_CLIENT, std::to_string(server.port()), "5"}, {{}, {}, true});
  // Exit code 77 is the script's way to say it can't run here, with the reason in its output. It
  // has to be looked at before the check for 0.
  if (result.exitCode == 77) GTEST_SKIP() << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("22=0 23=0 273=1 2066=0"), std::string::npos) << result.out;
}

TEST(ControllerSimOutsideClients, PymodbusDrivesTwoUnitsOfOnePlant) {
  SimServer server({"--units", "4,6"});
  ASSERT_NE(server.port(), 0);
  const ProcessResult result =
      RunProcess("/usr/bin/python3", {PYMODBUS_CLIENT, std::to_string(server.port()), "4", "6"},
                 {{}, {}, true});
  if (result.exitCode == 77) GTEST_SKIP() << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // Unit 5 lies between the two served ids, and exception 11 is the 0x0B of the plant test above.
  EXPECT_NE(result.out.find("unit 5: exception 11"), std::string::npos) << result.out;
}

TEST(ControllerSimOutsideClients, MbpollReadsTheAnchoredRegisters) {
  // MBPOLL is fixed when the test is built. An empty value or one with NOTFOUND in it means that
  // the build found no program to run.
  if (std::string(MBPOLL).empty() || std::string(MBPOLL).find("NOTFOUND") != std::string::npos) {
    GTEST_SKIP() << "mbpoll is not installed (apt-get install mbpoll)";
  }
  SimServer server;
  ASSERT_NE(server.port(), 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  // Auto/manual to manual, so that 273 reads something other than its default.
  ASSERT_TRUE(client.Send(WriteFrame(1, 1, 273, {0})));
  Bytes frame;
  // Waiting for the answer makes sure that the write is done before mbpoll connects on its own.
  ASSERT_TRUE(client.ReceiveFrame(&frame));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"22", "[22]: \t0"}, {"23", "[23]: \t0"}, {"273", "[273]: \t0"}, {"2066", "[2066]: \t0"},
      {"0", "[0]: \t17238"}};
  for (const auto& [address, expected] : cases) {
    // -0: 0-based addresses; -1: one poll; -t 4: holding registers.
    const ProcessResult result =
        RunProcess(MBPOLL, {"-m", "tcp", "-a", "1", "-t", "4", "-0", "-r", address, "-c", "1", "-1",
                            "-p", std::to_string(server.port()), "127.0.0.1"});
    EXPECT_EQ(result.exitCode, 0) << address << ": " << result.out << result.err;
    EXPECT_NE(result.out.find(expected), std::string::npos) << address << ": " << result.out;
  }
}

// The RTU transports to clients that are not ours: pymodbus's RTU framer
// over --rtu-listen, and mbpoll -m rtu on the pty (it reads the identity
// and writes a set-point through the command block, which then reads back).
TEST(ControllerSimOutsideClients, PymodbusDrivesTwoUnitsOverRtuFramesOnTcp) {
  SimServer server({"--units", "4,6", "--rtu-listen", "127.0.0.1:0"});
  ASSERT_NE(server.port(), 0);
  // The constructor has already read up to the "listening on" line, so this wait goes on from
  // there and finds the second listener's line.
  const StartupLine rtu = WaitForStartupLine(server.process(), {kRtuListeningOn}, 5000);
  ASSERT_NE(rtu.port, 0) << "no \"rtu listening on\" line: '" << rtu.before << "'";
  const ProcessResult result = RunProcess(
      "/usr/bin/python3", {PYMODBUS_CLIENT, "--rtu", std::to_string(rtu.port), "4", "6"}, {{}, {}, true});
  if (result.exitCode == 77) GTEST_SKIP() << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("22=0 23=0 273=1 2066=0"), std::string::npos) << result.out;
  // Over RTU frames an id that nobody serves is met with silence, as on a real serial line, where
  // the TCP test gets exception 11.
  EXPECT_NE(result.out.find("unit 5: no answer"), std::string::npos) << result.out;
}

TEST(ControllerSimOutsideClients, MbpollOnThePtyReadsTheLiveBlockAndWritesASetPoint) {
  if (std::string(MBPOLL).empty() || std::string(MBPOLL).find("NOTFOUND") != std::string::npos) {
    GTEST_SKIP() << "mbpoll is not installed (apt-get install mbpoll)";
  }
  SimServer server({"--pty", "--baud", "9600"});
  // The TCP listener runs beside the pty, so its port still shows that the server came up.
  ASSERT_NE(server.port(), 0);
  const StartupLine serial = WaitForStartupLine(server.process(), {kSerialLineOn}, 5000);
  ASSERT_TRUE(std::regex_match(serial.rest, std::regex(R"(/dev/pts/[0-9]+)")))
      << "no \"serial line on\" line: '" << serial.before << "'";
  const std::string& path = serial.rest;
  // Common to the calls below. The baud rate agrees with --baud above, and -0 and -1 mean
  // zero-based addresses and a single poll.
  const std::vector<std::string> rtu = {"-m", "rtu", "-b", "9600", "-P", "even", "-a", "1", "-0", "-1"};
  const auto mbpoll = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = rtu;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunProcess(MBPOLL, arguments);
  };
  // The live block 0..30: the identity first, the set-point 25 at 12..13.
  ProcessResult read = mbpoll({"-t", "4", "-r", "0", "-c", "31", path});
  EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("[0]: \t17238"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("[12]: \t16840"), std::string::npos) << read.out;  // 25.0 = 0x41C8 0x0000
  // SetPoint 80 in automatic: page 0, auto 1, 80.0 = 0x42A0 0x0000, code 1.
  const ProcessResult write = mbpoll({"-t", "4", "-r", "200", path, "0", "1", "0x42A0", "0", "1"});
  EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
  // The five values fill registers 200 to 204 in one write, so the command code arrives together
  // with its arguments.
  EXPECT_NE(write.out.find("Written 5 references."), std::string::npos) << write.out;
  // -B takes the high word first, so registers 12 and 13 are read as one float. They lie in the
  // live block, not in the command block, so 80 here shows that the command was carried out.
  read = mbpoll({"-t", "4:float", "-B", "-r", "12", "-c", "1", path});
  EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("[12]: \t80"), std::string::npos) << read.out;
}

}  // namespace
}  // namespace testsupport
