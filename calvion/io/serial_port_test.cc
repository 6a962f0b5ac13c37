// The serial line against a pseudo-terminal: the test holds its controlling
// side and plays the device at the other end of the line.
#include "calvion/io/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr CharacterFraming k8E1{8, Parity::Even, 1};
constexpr CharacterFraming k8N2{8, Parity::None, 2};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device_, 0);
    ASSERT_EQ(grantpt(device_), 0);
    ASSERT_EQ(unlockpt(device_), 0);
    char name[64];
    ASSERT_EQ(ptsname_r(device_, name, sizeof name), 0);
    path_ = name;
  }

  void TearDown() override {
    for (SerialPort* port : ports_) CloseSerialPort(port);
    if (device_ >= 0) close(device_);
  }

  // Opens the line; the fixture closes it.
  SerialPort* Open(CharacterFraming framing = k8E1, int32_t baud = 9600) {
    std::string error;
    SerialPort* port = OpenSerialPort(SerialLine{path_, baud, framing}, &note_, &error);
    EXPECT_NE(port, nullptr) << error;
    if (port != nullptr) ports_.push_back(port);
    return port;
  }

  // The device at the other end sends.
  void DeviceSends(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(device_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the device at the other end heard within the time given.
  std::vector<uint8_t> DeviceHears(size_t count, milliseconds within = milliseconds(1000)) {
    std::vector<uint8_t> heard;
    const Clock::time_point until = Clock::now() + within;
    while (heard.size() < count && Clock::now() < until) {
      pollfd entry{device_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      uint8_t buffer[512];
      const ssize_t n = read(device_, buffer, sizeof buffer);
      if (n > 0) heard.insert(heard.end(), buffer, buffer + n);
    }
    return heard;
  }

  // What the port received before the deadline, until count bytes or a
  // status other than Bytes.
  std::vector<uint8_t> PortReceives(SerialPort* port, size_t count, Deadline deadline,
                                    Received* last) {
    std::vector<uint8_t> received;
    while (received.size() < count) {
      uint8_t buffer[512];
      *last = ReceiveBefore(port, buffer, sizeof buffer, deadline, noCancel_);
      if (last->status != Received::Status::Bytes) break;
      received.insert(received.end(), buffer, buffer + last->bytes);
    }
    return received;
  }

  int device_ = -1;
  std::string path_;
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
// character (CR, LF, ^C, ^D, XON, XOFF, DEL among them).
TEST_F(PseudoTerminal, CarriesEveryByteValueBothWaysUnchanged) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> all = EveryByteValue();
  std::string error;
  ASSERT_TRUE(
      SendAll(port, all.data(), all.size(), Clock::now() + milliseconds(1000), noCancel_, &error))
      << error;
  EXPECT_EQ(DeviceHears(all.size()), all);

  DeviceSends(all);
  Received last;
  EXPECT_EQ(PortReceives(port, all.size(), Clock::now() + milliseconds(1000), &last), all)
      << last.error;
  EXPECT_EQ(DeviceHears(1, milliseconds(100)), std::vector<uint8_t>()) << "no echo";
}

TEST_F(PseudoTerminal, AReceiveEndsAtItsDeadlineOrAtTheFirstByte) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  uint8_t buffer[16];
  Clock::time_point start = Clock::now();
  Received received =
      ReceiveBefore(port, buffer, sizeof buffer, start + milliseconds(150), noCancel_);
  EXPECT_EQ(received.status, Received::Status::TimedOut);
  EXPECT_EQ(received.error, "timed out");
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(MsSince(start), 450);

  // A byte wakes the wait at once, not at the end of a slice.
  std::thread device([this] {
    std::this_thread::sleep_for(milliseconds(30));
    DeviceSends({0x5A});
  });
  start = Clock::now();
  received = ReceiveBefore(port, buffer, sizeof buffer, start + milliseconds(5000), noCancel_);
  device.join();
  ASSERT_EQ(received.status, Received::Status::Bytes) << received.error;
  EXPECT_EQ(received.bytes, 1u);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_LT(MsSince(start), 300);
}

TEST_F(PseudoTerminal, TheQuietWaitThrowsAwayWhatCameAndALateByte) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  DeviceSends({0x01, 0x03, 0x02, 0x00});
  std::thread device([this] {
    std::this_thread::sleep_for(milliseconds(40));
    DeviceSends({0x07});
  });
  Clock::time_point start = Clock::now();
  QuietLine quiet = WaitUntilQuiet(port, milliseconds(80), start + milliseconds(2000), noCancel_);
  device.join();
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, 5u);
  EXPECT_GE(MsSince(start), 120) << "the gap counts from the late byte";

  uint8_t buffer[16];
  const Received after =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(50), noCancel_);
  EXPECT_EQ(after.status, Received::Status::TimedOut) << "nothing left behind";

  // A silent line is quiet after the gap alone: the 1.75 ms of a fast line.
  start = Clock::now();
  quiet =
      WaitUntilQuiet(port, std::chrono::microseconds(1750), start + milliseconds(1000), noCancel_);
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1750));
  EXPECT_LT(MsSince(start), 200);
}

TEST_F(PseudoTerminal, AQuietWaitOnALineThatKeepsTalkingEndsAtItsDeadline) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  std::atomic<bool> stop{false};
  std::thread device([this, &stop] {
    while (!stop.load()) {
      DeviceSends({0xFF});
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const Clock::time_point start = Clock::now();
  const QuietLine quiet =
      WaitUntilQuiet(port, milliseconds(60), start + milliseconds(250), noCancel_);
  const long long elapsed = MsSince(start);
  stop.store(true);
  device.join();
  EXPECT_EQ(quiet.status, QuietLine::Status::TimedOut);
  EXPECT_EQ(quiet.error, "the line did not fall quiet for 60000 us");
  EXPECT_GT(quiet.discarded, 5u);
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 550);
}

// Linux clears a pseudo-terminal's parity without a word when other
// settings change with it, and refuses the call (EINVAL) when parity is all
// that would change: every open, whatever the line's state, falls back to no
// parity, says so, and the line works.
TEST_F(PseudoTerminal, OpensAgainAndTwiceAtOnceWithoutParity) {
  const std::string fallback = path_ + " carries no parity (a pseudo-terminal): 8N1 instead of 8E1";
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {
      // Leave the line as an open would ask for it but for the parity, which
      // is the state another program's second open meets.
      const int other = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    CloseSerialPort(port);
    ports_.pop_back();
  }
  SerialPort* link = Open(k8E1);
  SerialPort* listener = Open(k8E1);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(note_.rfind(fallback, 0), 0u) << note_;
  const uint8_t byte = 0x42;
  std::string error;
  ASSERT_TRUE(SendAll(listener, &byte, 1, Clock::now() + milliseconds(500), noCancel_, &error))
      << error;
  EXPECT_EQ(DeviceHears(1), std::vector<uint8_t>{0x42});

  // What the line runs at, read by a third party.
  const int other = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(other, &settings), 0);
  close(other);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
}

TEST_F(PseudoTerminal, ALineWithoutParityKeepsItsTwoStopBitsAndNeedsNoNote) {
  note_ = "stale";
  ASSERT_NE(Open(k8N2, 19200), nullptr);
  EXPECT_EQ(note_, "");
  termios settings{};
  const int other = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(tcgetattr(other, &settings), 0);
  close(other);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CSTOPB));
}

TEST_F(PseudoTerminal, AnOpenFailsWithTheReasonAndLeavesNoPort) {
  struct Case {
    SerialLine line;
    std::string error;
  };
  const Case cases[] = {
      {{"/nonexistent/ttyUSB9", 9600, k8E1},
       "open /nonexistent/ttyUSB9: No such file or directory"},
      {{"/dev/null", 9600, k8E1}, "/dev/null: not a serial line: Inappropriate ioctl for device"},
      {{path_, 14400, k8E1}, path_ + ": baud rate 14400 not supported"},
  };
  for (const Case& c : cases) {
    std::string note;
    std::string error;
    EXPECT_EQ(OpenSerialPort(c.line, &note, &error), nullptr) << c.line.device;
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(PseudoTerminal, AnInterruptWakesAWaitingReceiveAtOnceAndStopsTheLine) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  Received received;
  long long elapsed = 0;
  std::thread waiter([&] {
    uint8_t buffer[16];
    const Clock::time_point start = Clock::now();
    received = ReceiveBefore(port, buffer, sizeof buffer, start + milliseconds(5000), noCancel_);
    elapsed = MsSince(start);
  });
  std::this_thread::sleep_for(milliseconds(100));
  InterruptSerialPort(port);
  waiter.join();
  EXPECT_EQ(received.status, Received::Status::Closed);
  EXPECT_EQ(received.error, "interrupted");
  EXPECT_LT(elapsed, 1000);

  InterruptSerialPort(port);  // harmless twice
  DeviceSends({0x01});
  std::string error;
  const uint8_t byte = 0;
  EXPECT_FALSE(SendAll(port, &byte, 1, Clock::now() + milliseconds(100), noCancel_, &error));
  EXPECT_EQ(error, "interrupted");
  const QuietLine quiet =
      WaitUntilQuiet(port, milliseconds(10), Clock::now() + milliseconds(100), noCancel_);
  EXPECT_EQ(quiet.status, QuietLine::Status::Closed);
  EXPECT_EQ(quiet.error, "interrupted");
}

TEST_F(PseudoTerminal, TheCancelFlagAndAHangUpEndAWait) {
  SerialPort* port = Open();
  ASSERT_NE(port, nullptr);
  uint8_t buffer[16];
  const std::atomic<bool> cancelled{true};
  Received received =
      ReceiveBefore(port, buffer, sizeof buffer, Clock::now() + milliseconds(1000), cancelled);
  EXPECT_EQ(received.status, Received::Status::Failed);
  EXPECT_EQ(received.error, "interrupted");

  std::thread hangUp([this] {
    std::this_thread::sleep_for(milliseconds(50));
    close(device_);
    device_ = -1;
  });
  const Clock::time_point start = Clock::now();
  received = ReceiveBefore(port, buffer, sizeof buffer, start + milliseconds(5000), noCancel_);
  hangUp.join();
  EXPECT_EQ(received.status, Received::Status::Closed);
  EXPECT_EQ(received.error, "the line hung up");
  EXPECT_LT(MsSince(start), 1000);
}

}  // namespace
}  // namespace calvion
