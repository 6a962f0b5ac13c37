// The serial line against a device at its far end that answers every byte
// with its complement.  On Linux the line is a pseudo-terminal this test
// opens, its far end played by a thread of the fixture; on Windows, under
// Wine, it is the COM port named in SONDEX_TEST_COM_PORT, which
// tests/support/run_on_wine_com_port.sh maps to a pseudo-terminal whose far
// end (pty_line.py complement) does the same.  What the port does on any
// line runs on both; what only a pseudo-terminal the test holds can show
// (the settings read back, the parity fallback, open failures, a device that
// talks on its own, a hang-up) runs on Linux alone, at the end.
#include "calvion/io/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <cstdlib>

#include "calvion/address/connection_target.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr CharacterFormat k8E1{8, Parity::Even, 1};

// Milliseconds from one instant to a later one, to the clock's resolution:
// a lower bound compared with it holds exactly.
double MsFrom(Clock::time_point earlier, Clock::time_point later) {
  return std::chrono::duration<double, std::milli>(later - earlier).count();
}

std::vector<uint8_t> Complement(std::vector<uint8_t> bytes) {
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(~byte);
  return bytes;
}

#if !defined(_WIN32)

// The far end of a pseudo-terminal: a thread that answers every byte it
// reads with its complement, as pty_line.py does for the Wine run, and that
// the test can also make talk on its own.  It keeps a descriptor of the line
// open, as pty_line.py does, so that its side never sees a hang-up between
// the port's opens.  Sends and HangUp: one thread at a time.
class ComplementDevice {
 public:
  ComplementDevice() {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[64];
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0 ||
        ptsname_r(controller_, name, sizeof name) != 0) {
      error_ = std::string("pseudo-terminal: ") + std::strerror(errno);
      return;
    }
    held_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held_ < 0 || pipe2(stop_, O_NONBLOCK | O_CLOEXEC) != 0) {
      error_ = std::string(name) + ": " + std::strerror(errno);
      return;
    }
    path_ = name;
    answering_ = std::thread([this] { Answer(); });
  }

  ~ComplementDevice() {
    HangUp();
    if (held_ >= 0) close(held_);
    for (int end : stop_) {
      if (end >= 0) close(end);
    }
  }

  // The line's path; empty when the pseudo-terminal could not be made, and
  // error() says why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Puts bytes on the line from the device's side.  Returns the instant
  // just before they were written: the port cannot read them earlier.
  Clock::time_point Sends(const std::vector<uint8_t>& bytes) {
    const Clock::time_point before = Clock::now();
    EXPECT_TRUE(WriteAll(bytes.data(), bytes.size())) << std::strerror(errno);
    return before;
  }

  // Whether bytes wait on the line for the port to read, within the wait.
  bool Holds(milliseconds within) {
    pollfd entry{held_, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(within.count())) == 1;
  }

  // Stops answering and closes the device's side: the line hangs up.
  void HangUp() {
    if (answering_.joinable()) {
      const char stop = 1;
      EXPECT_EQ(write(stop_[1], &stop, 1), 1);
      answering_.join();
    }
    if (controller_ >= 0) close(controller_);
    controller_ = -1;
  }

 private:
  // Waits for events on the device's side or for the stop; false on stop.
  bool WaitFor(short events) {
    pollfd entries[2] = {{controller_, events, 0}, {stop_[0], POLLIN, 0}};
    while (poll(entries, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    if (entries[1].revents != 0) return false;
    // No one holds the line but this device: nothing to answer yet.
    if ((entries[0].revents & events) == 0) return WaitForStop(milliseconds(5));
    return true;
  }

  bool WaitForStop(milliseconds wait) {
    pollfd entry{stop_[0], POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(wait.count())) == 0;
  }

  bool WriteAll(const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(controller_, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!WaitFor(POLLOUT)) {
        return false;
      }
    }
    return true;
  }

  void Answer() {
    while (WaitFor(POLLIN)) {
      uint8_t buffer[512];
      const ssize_t n = read(controller_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
      if (!WriteAll(buffer, static_cast<size_t>(n))) return;
    }
  }

  int controller_ = -1;
  int held_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_;
  std::string error_;
  std::thread answering_;
};

#endif  // !_WIN32

class SerialPortOnALine : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    const char* name = std::getenv("SONDEX_TEST_COM_PORT");
    ASSERT_NE(name, nullptr) << "run by tests/support/run_on_wine_com_port.sh";
    Transport transport;
    const Outcome parsed = ParseTransport(name, 9600, DeviceNaming::Windows, &transport);
    ASSERT_TRUE(parsed.ok) << parsed.reason;
    device_ = transport.serial.device;
#else
    ASSERT_FALSE(line_.path().empty()) << line_.error();
    device_ = line_.path();
#endif
  }

  void TearDown() override {
    for (SerialPort* port : ports_) CloseSerialPort(port);
  }

  // Opens the line; the fixture closes it unless Close does.  A parity the
  // line cannot carry may be dropped, and then the note says so.
  SerialPort* Open(CharacterFormat format = k8E1, int32_t baud = 9600) {
    std::string error;
    SerialPort* port = OpenSerialPort(SerialLine{device_, baud, format}, &note_, &error);
    EXPECT_NE(port, nullptr) << error;
    if (port == nullptr) return nullptr;
    ports_.push_back(port);
    if (!note_.empty()) {
      CharacterFormat noParity = format;
      noParity.parity = Parity::None;
      EXPECT_EQ(note_.rfind(device_ + " carries no parity (a pseudo-terminal): " +
                                CharacterFormatName(noParity) + " instead of " + CharacterFormatName(format),
                            0),
                0u)
          << note_;
    }
    return port;
  }

  void Close(SerialPort* port) {
    CloseSerialPort(port);
    ports_.erase(std::find(ports_.begin(), ports_.end(), port));
  }

  // Hands the bytes to the system within two seconds.
  bool Send(SerialPort* port, const std::vector<uint8_t>& bytes) {
    std::string error;
    const bool sent = SendAll(port, bytes.data(), bytes.size(), Clock::now() + milliseconds(2000),
                              noCancel_, &error);
    EXPECT_TRUE(sent) << error;
    return sent;
  }

  // What the port received before the deadline, until count bytes or a
  // status other than Bytes.
  std::vector<uint8_t> Receive(SerialPort* port, size_t count, Deadline deadline, Received* last) {
    std::vector<uint8_t> received;
    while (received.size() < count) {
      uint8_t buffer[512];
      *last = ReceiveBefore(port, buffer, sizeof buffer, deadline, noCancel_);
      if (last->status != Received::Status::Bytes) break;
      received.insert(received.end(), buffer, buffer + last->bytes);
    }
    return received;
  }

  // Nothing more arrives within the wait.
  void ExpectNothingMore(SerialPort* port, milliseconds wait, const char* why) {
    uint8_t buffer[16];
    const Received more =
        ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + wait, noCancel_);
    EXPECT_EQ(more.status, Received::Status::TimedOut) << why << ": " << more.bytes << " bytes";
  }

#if !defined(_WIN32)
  ComplementDevice line_;
#endif
  std::string device_;
  std::string note_;
  std::vector<SerialPort*> ports_;
  std::atomic<bool> noCancel_{false};
};

std::vector<uint8_t> EveryByteValue() {
  std::vector<uint8_t> bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// Raw mode: no byte value is echoed, translated or taken for a control
// character (CR, LF, ^C, ^D, XON, XOFF, DEL among them), either way: the
// complements of all 256 values are all 256 values again.
TEST_F(SerialPortOnALine, CarriesEveryByteValueBothWaysUnchanged) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> all = EveryByteValue();
  ASSERT_TRUE(Send(port, all));
  Received last;
  EXPECT_EQ(Receive(port, all.size(), Clock::now() + milliseconds(3000), &last), Complement(all))
      << last.error;
  ExpectNothingMore(port, milliseconds(100), "no echo, nothing added");
}

TEST_F(SerialPortOnALine, AReceiveEndsAtItsDeadlineOrAtTheFirstByte) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  uint8_t buffer[16];
  const Deadline deadline = Clock::now() + milliseconds(150);
  Received received = ReceiveBefore(port, buffer, sizeof buffer, deadline, noCancel_);
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(received.status, Received::Status::TimedOut) << received.error;
  EXPECT_EQ(received.error, "timed out");
  EXPECT_GE(MsFrom(deadline, ended), 0);
  EXPECT_LT(MsFrom(deadline, ended), 500);

  // One byte ends a wait that had room for sixteen and seconds to spare.
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(Send(port, {0x5A}));
  received = ReceiveBefore(port, buffer, sizeof buffer, sent + milliseconds(5000), noCancel_);
  ASSERT_EQ(received.status, Received::Status::Bytes) << received.error;
  EXPECT_EQ(received.bytes, 1u);
  EXPECT_EQ(buffer[0], 0xA5);
  EXPECT_LT(MsFrom(sent, Clock::now()), 1000);
}

// The answers to a request are thrown away; the gap counts from the call
// when nothing comes, so a silent line is quiet after the gap alone.
TEST_F(SerialPortOnALine, AQuietWaitThrowsAwayWhatCame) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> request = {0x01, 0x03, 0x00, 0x00};
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(Send(port, request));
  QuietLine quiet = WaitUntilQuiet(port, milliseconds(100), sent + milliseconds(3000), noCancel_);
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, request.size());
  EXPECT_GE(MsFrom(sent, ended), 100);
  ExpectNothingMore(port, milliseconds(50), "nothing left behind");

  // The 1.75 ms of a fast line (a millisecond step on Windows).
  const Clock::time_point start = Clock::now();
  quiet = WaitUntilQuiet(port, microseconds(1750), start + milliseconds(1000), noCancel_);
  const Clock::time_point quietAt = Clock::now();
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, 0u);
  EXPECT_GE(MsFrom(start, quietAt), 1.75);
  EXPECT_LT(MsFrom(start, quietAt), 500);
}

// The cancel flag ends a wait and leaves the port as it was; an interrupt
// wakes a waiting receive at once and shuts the port for good; the line then
// opens again, twice, and carries bytes, as a reconnect does.
TEST_F(SerialPortOnALine, AnInterruptWakesAWaitingReceiveAndTheLineOpensAgain) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  uint8_t buffer[16];
  const std::atomic<bool> cancelled{true};
  Received received =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(1000), cancelled);
  EXPECT_EQ(received.status, Received::Status::Failed);
  EXPECT_EQ(received.error, "interrupted");
  ASSERT_TRUE(Send(port, {0x3C}));
  received = ReceiveBefore(port, buffer, 1, Clock::now() + milliseconds(2000), noCancel_);
  ASSERT_EQ(received.status, Received::Status::Bytes) << received.error;
  EXPECT_EQ(buffer[0], 0xC3);

  Clock::time_point woke;
  std::thread waiter([&] {
    uint8_t into[16];
    received = ReceiveBefore(port, into, sizeof into, Clock::now() + milliseconds(5000), noCancel_);
    woke = Clock::now();
  });
  std::this_thread::sleep_for(milliseconds(100));
  const Clock::time_point interrupted = Clock::now();
  InterruptSerialPort(port);
  waiter.join();
  EXPECT_EQ(received.status, Received::Status::Closed);
  EXPECT_EQ(received.error, "interrupted");
  EXPECT_GE(MsFrom(interrupted, woke), 0);
  EXPECT_LT(MsFrom(interrupted, woke), 1000);

  InterruptSerialPort(port);  // harmless twice
  std::string error;
  const uint8_t byte = 0;
  EXPECT_FALSE(SendAll(port, &byte, 1, Clock::now() + milliseconds(100), noCancel_, &error));
  EXPECT_EQ(error, "interrupted");
  const QuietLine quiet =
      WaitUntilQuiet(port, milliseconds(10), Clock::now() + milliseconds(100), noCancel_);
  EXPECT_EQ(quiet.status, QuietLine::Status::Closed);
  EXPECT_EQ(quiet.error, "interrupted");

  for (int round = 0; round < 2; ++round) {
    Close(port);
    port = Open();
    ASSERT_NE(port, nullptr) << "round " << round;
  }
  ASSERT_TRUE(Send(port, {0x0F}));
  received = ReceiveBefore(port, buffer, 1, Clock::now() + milliseconds(2000), noCancel_);
  ASSERT_EQ(received.status, Received::Status::Bytes) << received.error;
  EXPECT_EQ(buffer[0], 0xF0);
}

#if !defined(_WIN32)

// What only a pseudo-terminal the test holds shows: the device talks on its
// own, hangs up, and the line's settings read back by a third party.
class SerialPortOnAPseudoTerminal : public SerialPortOnALine {
 protected:
  termios SettingsSeenByAnotherProgram() {
    termios settings{};
    const int other = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(other, 0) << std::strerror(errno);
    if (other < 0) return settings;
    EXPECT_EQ(tcgetattr(other, &settings), 0) << std::strerror(errno);
    close(other);
    return settings;
  }
};

TEST_F(SerialPortOnAPseudoTerminal, AByteWakesAWaitingReceiveAtOnce) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  Clock::time_point sent;
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(30));
    sent = line_.Sends({0x5A});
  });
  uint8_t buffer[16];
  const Received received =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(5000), noCancel_);
  const Clock::time_point woke = Clock::now();
  device.join();
  ASSERT_EQ(received.status, Received::Status::Bytes) << received.error;
  EXPECT_EQ(received.bytes, 1u);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_LT(MsFrom(sent, woke), 250);
}

// The gap counts again from every byte: one that comes while the wait runs
// puts the end a whole gap after it.
TEST_F(SerialPortOnAPseudoTerminal, TheGapOfAQuietWaitCountsFromALateByte) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  line_.Sends({0x01, 0x03, 0x02, 0x00});
  constexpr int kGapMs = 200;
  Clock::time_point late;
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(40));
    late = line_.Sends({0x07});
  });
  const QuietLine quiet =
      WaitUntilQuiet(port, milliseconds(kGapMs), Clock::now() + milliseconds(3000), noCancel_);
  const Clock::time_point ended = Clock::now();
  device.join();
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, 5u);
  EXPECT_GE(MsFrom(late, ended), kGapMs);
  EXPECT_LT(MsFrom(late, ended), kGapMs + 1000);
  ExpectNothingMore(port, milliseconds(50), "nothing left behind");
}

TEST_F(SerialPortOnAPseudoTerminal, AQuietWaitOnALineThatKeepsTalkingEndsAtItsDeadline) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop.load()) {
      line_.Sends({0xFF});
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  // A gap fifteen times the device's pace: a stalled thread on a loaded
  // machine does not make the line fall quiet.
  const Deadline deadline = Clock::now() + milliseconds(400);
  const QuietLine quiet = WaitUntilQuiet(port, milliseconds(150), deadline, noCancel_);
  const Clock::time_point ended = Clock::now();
  stop.store(true);
  device.join();
  EXPECT_EQ(quiet.status, QuietLine::Status::TimedOut);
  EXPECT_EQ(quiet.error, "the line did not fall quiet for 150000 us");
  EXPECT_GT(quiet.discarded, 5u);
  EXPECT_GE(MsFrom(deadline, ended), 0);
  EXPECT_LT(MsFrom(deadline, ended), 500);
}

// Bytes waiting on the line do not get past an interrupt.
TEST_F(SerialPortOnAPseudoTerminal, AnInterruptWinsOverBytesThatWait) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  line_.Sends({0x01, 0x02});
  ASSERT_TRUE(line_.Holds(milliseconds(1000)));
  InterruptSerialPort(port);
  uint8_t buffer[16];
  const Received received =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(500), noCancel_);
  EXPECT_EQ(received.status, Received::Status::Closed) << received.bytes << " bytes";
  EXPECT_EQ(received.error, "interrupted");
  const QuietLine quiet =
      WaitUntilQuiet(port, milliseconds(10), Clock::now() + milliseconds(500), noCancel_);
  EXPECT_EQ(quiet.status, QuietLine::Status::Closed);
  EXPECT_EQ(quiet.discarded, 0u);
}

// Linux clears a pseudo-terminal's parity without a word when other
// settings change with it, and refuses the call (EINVAL) when parity is all
// that would change: every open, whatever the line's state, falls back to no
// parity, says so, and the line works.
TEST_F(SerialPortOnAPseudoTerminal, OpensAgainAndTwiceAtOnceWithoutParity) {
  const std::string fallback =
      device_ + " carries no parity (a pseudo-terminal): 8N1 instead of 8E1";
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {
      // Leave the line as an open would ask for it but for the parity, which
      // is the state another program's second open meets.
      const int other = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(other, 0);
      termios settings{};
      ASSERT_EQ(tcgetattr(other, &settings), 0);
      settings.c_iflag |= INPCK;
      ASSERT_EQ(tcsetattr(other, TCSANOW, &settings), 0);
      close(other);
    }
    SerialPort* port = Open(k8E1);
    ASSERT_NE(port, nullptr) << "round " << round;
    EXPECT_EQ(note_.rfind(fallback, 0), 0u) << note_;
    const bool refused = note_.find("cannot set 9600 8E1: Invalid argument") != std::string::npos;
    const bool cleared =
        note_.find("9600 8E1 asked, the device reports 9600 8N1") != std::string::npos;
    EXPECT_TRUE(refused || cleared) << note_;
    Close(port);
  }
  SerialPort* link = Open(k8E1);
  SerialPort* listener = Open(k8E1);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(note_.rfind(fallback, 0), 0u) << note_;
  ASSERT_TRUE(Send(listener, {0x42}));
  Received last;
  EXPECT_EQ(Receive(listener, 1, Clock::now() + milliseconds(2000), &last),
            std::vector<uint8_t>{0xBD})
      << last.error;

  const termios settings = SettingsSeenByAnotherProgram();
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
}

TEST_F(SerialPortOnAPseudoTerminal, ALineWithoutParityKeepsItsTwoStopBitsAndNeedsNoNote) {
  note_ = "stale";
  ASSERT_NE(Open(CharacterFormat{8, Parity::None, 2}, 19200), nullptr);
  EXPECT_EQ(note_, "");
  const termios settings = SettingsSeenByAnotherProgram();
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CSTOPB));
}

TEST_F(SerialPortOnAPseudoTerminal, AnOpenFailsWithTheReasonAndLeavesNoPort) {
  struct Case {
    SerialLine line;
    std::string error;
  };
  const Case cases[] = {
      {{"/nonexistent/ttyUSB9", 9600, k8E1},
       "open /nonexistent/ttyUSB9: No such file or directory"},
      {{"/dev/null", 9600, k8E1}, "/dev/null: not a serial line: Inappropriate ioctl for device"},
      {{device_, 14400, k8E1}, device_ + ": baud rate 14400 not supported"},
  };
  for (const Case& c : cases) {
    std::string note;
    std::string error;
    EXPECT_EQ(OpenSerialPort(c.line, &note, &error), nullptr) << c.line.device;
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(SerialPortOnAPseudoTerminal, AHangUpEndsAWait) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  Clock::time_point hungUp;
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(50));
    hungUp = Clock::now();
    line_.HangUp();
  });
  uint8_t buffer[16];
  const Received received =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(5000), noCancel_);
  const Clock::time_point woke = Clock::now();
  device.join();
  EXPECT_EQ(received.status, Received::Status::Closed);
  EXPECT_EQ(received.error, "the line hung up");
  EXPECT_LT(MsFrom(hungUp, woke), 1000);
}

#endif  // !_WIN32

}  // namespace
}  // namespace calvion
