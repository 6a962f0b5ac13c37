// The Windows serial line under Wine, on a COM port that the prefix maps to
// a pseudo-terminal (serial_port_wine_test.sh).  The device at the other end
// answers every byte with its complement.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "calvion/target/connection_target.h"
#include "calvion/io/serial_port.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast drops fractions, so 149.9 ms counts as 149 and fails a lower bound of 150.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Each test opens the port itself through Open, and TearDown closes whatever port_ holds at the
// end. SetUp only turns the environment variable into line_.
class WineComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("SONDEX_TEST_COM_PORT");
    ASSERT_NE(name, nullptr) << "run by serial_port_wine_test.sh";
    Transport transport;
    const Outcome parsed = ParseTransport(name, 9600, DeviceNaming::Windows, &transport);
    ASSERT_TRUE(parsed.ok) << parsed.reason;
    line_ = transport.serial;
  }

  // Runs after a failed SetUp or Open as well, when port_ may still be null.
  void TearDown() override {
    if (port_ != nullptr) CloseSerialPort(port_);
  }

  // A fatal ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test too.
  void Open() {
    std::string error;
    port_ = OpenSerialPort(line_, &note_, &error);
    ASSERT_NE(port_, nullptr) << error;
    // Wine may report the pseudo-terminal's parity as cleared; then the
    // port says so.
    if (!note_.empty()) {
      // Searching backwards from position 0 makes this a prefix test: the note may go on after the
      // expected words.
      EXPECT_EQ(note_.rfind(
                    line_.device + " carries no parity (a pseudo-terminal): 8N1 instead of 8E1", 0),
                0u)
          << note_;
    }
  }

  SerialLine line_;
  SerialPort* port_ = nullptr;
  std::string note_;
  // Stays false throughout, so the waits below end by bytes, deadline, quiet or interrupt, not by
  // cancellation.
  std::atomic<bool> noCancel_{false};
};

TEST_F(WineComPort, OpensAt9600EvenParityAndTradesEveryByteValueBothWays) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<uint8_t> all;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<uint8_t>(value));
  std::string error;
  ASSERT_TRUE(
      SendAll(port_, all.data(), all.size(), Clock::now() + milliseconds(2000), noCancel_, &error))
      << error;
  std::vector<uint8_t> answer;
  const Deadline deadline = Clock::now() + milliseconds(3000);
  // One receive may bring only part of the answer, so the pieces are gathered under a single
  // deadline for the whole.
  while (answer.size() < all.size()) {
    // Larger than the 256 bytes expected, so that surplus bytes can show up and fail the size
    // check.
    uint8_t buffer[300];
    const Received received = ReceiveBefore(port_, buffer, sizeof buffer, deadline, noCancel_);
    ASSERT_EQ(received.status, Received::Status::Bytes)
        << received.error << " after " << answer.size() << " bytes";
    answer.insert(answer.end(), buffer, buffer + received.bytes);
  }
  ASSERT_EQ(answer.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    // The complement is computed as an int and must be cut back to a byte: ~0x01 is 0xFFFFFFFE,
    // and the cast leaves 0xFE.
    EXPECT_EQ(answer[i], static_cast<uint8_t>(~all[i])) << "byte " << i;
  }
}

TEST_F(WineComPort, AReceiveEndsAtItsDeadlineAndAQuietWaitThrowsAwayTheEcho) {
  ASSERT_NO_FATAL_FAILURE(Open());
  uint8_t buffer[16];
  Clock::time_point start = Clock::now();
  const Received received =
      ReceiveBefore(port_, buffer, sizeof buffer, start + milliseconds(150), noCancel_);
  EXPECT_EQ(received.status, Received::Status::TimedOut) << received.error;
  EXPECT_GE(MsSince(start), 150);
  // Leaves 500 ms of slack for a slow machine while still showing that the deadline ended the
  // wait.
  EXPECT_LT(MsSince(start), 650);

  // The answer to these four bytes is deliberately not read, so the quiet wait has exactly four to
  // discard.
  const uint8_t request[] = {0x01, 0x03, 0x00, 0x00};
  std::string error;
  ASSERT_TRUE(
      SendAll(port_, request, sizeof request, Clock::now() + milliseconds(1000), noCancel_, &error))
      << error;
  start = Clock::now();
  const QuietLine quiet =
      WaitUntilQuiet(port_, milliseconds(100), start + milliseconds(3000), noCancel_);
  EXPECT_EQ(quiet.status, QuietLine::Status::Quiet) << quiet.error;
  EXPECT_EQ(quiet.discarded, sizeof request);
  EXPECT_GE(MsSince(start), 100);
}

TEST_F(WineComPort, AnInterruptWakesAWaitingReceiveAndTheLineOpensAgain) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Written by the waiter thread and read here only after join, which makes the plain variables
  // safe to share.
  Received received;
  long long elapsed = 0;
  std::thread waiter([&] {
    uint8_t buffer[16];
    const Clock::time_point start = Clock::now();
    received = ReceiveBefore(port_, buffer, sizeof buffer, start + milliseconds(5000), noCancel_);
    elapsed = MsSince(start);
  });
  // Gives the waiter time to enter its receive, so that the interrupt meets a thread already
  // waiting.
  std::this_thread::sleep_for(milliseconds(100));
  InterruptSerialPort(port_);
  waiter.join();
  EXPECT_EQ(received.status, Received::Status::Closed);
  EXPECT_EQ(received.error, "interrupted");
  // Far below the receive's own 5000 ms, so the deadline cannot be what ended it.
  EXPECT_LT(elapsed, 1500);

  // A reconnect: the same line opened again, twice, then used.
  for (int round = 0; round < 2; ++round) {
    CloseSerialPort(port_);
    // Cleared so that port_ does not name a closed port while the next one is being opened.
    port_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(Open()) << "round " << round;
  }
  const uint8_t byte = 0x0F;
  std::string error;
  ASSERT_TRUE(SendAll(port_, &byte, 1, Clock::now() + milliseconds(1000), noCancel_, &error))
      << error;
  uint8_t answer = 0;
  const Received echo =
      ReceiveBefore(port_, &answer, 1, Clock::now() + milliseconds(2000), noCancel_);
  ASSERT_EQ(echo.status, Received::Status::Bytes) << echo.error;
  // The complement of 0x0F, which shows the reopened line carries data both ways.
  EXPECT_EQ(answer, 0xF0);
}

}  // namespace
}  // namespace calvion
