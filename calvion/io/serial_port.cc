/*
 * Adds deadlines, cancellation and a no-parity fallback on top of the platform's single-step os
 * calls. Sending, receiving and waiting for quiet are loops that give one ReadLine or WriteLine at
 * most 50 ms at a time and look at the cancel flag in between. A port from OpenSerialPort belongs
 * to the caller until CloseSerialPort; once interrupted it stays so, and further reads and writes
 * report Closed.
 */
#include "calvion/io/serial_port.h"

#include <algorithm>

#include "calvion/io/serial_port_primitives.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// How often a wait looks at its cancel flag.  InterruptSerialPort wakes a
// wait at once; the flag is a backstop.
constexpr microseconds kSlice{50000};

// Time left until until, at most kSlice; 0 once it passed.
microseconds SliceUntil(Clock::time_point until) {
  // 120 ms left gives 50 ms, 20 ms left gives 20 ms. SendAll and ReceiveBefore take a wait of 0 as
  // the sign that the deadline has passed.
  const auto left = std::chrono::duration_cast<microseconds>(until - Clock::now());
  if (left <= microseconds::zero()) return microseconds::zero();
  return std::min(left, kSlice);
}

}  // namespace

SerialPort* OpenSerialPort(const SerialLine& line, std::string* note, std::string* error) {
  note->clear();
  SerialPort* port = os::OpenDevice(line.device, error);
  if (port == nullptr) return nullptr;
  std::string why;
  if (os::ApplyCharacterFormat(port, line.baud, line.format, &why)) return port;
  if (line.format.parity != Parity::None && os::MayLackParity(port)) {
    CharacterFormat noParity = line.format;
    noParity.parity = Parity::None;
    std::string again;
    // Only the parity is given up; the rate and stop bits stay as asked. If this fails too, again
    // is dropped and the caller gets why, the refusal of the format it asked for.
    if (os::ApplyCharacterFormat(port, line.baud, noParity, &again)) {
      *note = line.device + " carries no parity (a pseudo-terminal): " + CharacterFormatName(noParity) +
              " instead of " + CharacterFormatName(line.format) + " (" + why + ")";
      return port;
    }
  }
  *error = line.device + ": " + why;
  os::CloseLine(port);
  return nullptr;
}

bool SendAll(SerialPort* port, const uint8_t* data, size_t size, Deadline deadline,
             const std::atomic<bool>& cancel, std::string* error) {
  size_t sent = 0;
  while (sent < size) {
    if (cancel.load()) {
      *error = "interrupted";
      return false;
    }
    // Room that is there already costs no wait, even past the deadline.
    const microseconds wait = SliceUntil(deadline);
    size_t moved = 0;
    switch (os::WriteLine(port, data + sent, size - sent, wait, &moved, error)) {
      case os::LineIo::Moved:
        sent += moved;
        break;
      case os::LineIo::NotYet:
        // A wait of 0 was one last try after the deadline. A deadline that passes during a longer
        // wait leads to one more round, not to a time-out here.
        if (wait == microseconds::zero()) {
          *error = "send timed out";
          return false;
        }
        break;
      case os::LineIo::Closed:
      case os::LineIo::Failed:
        return false;
    }
  }
  return true;
}

Received ReceiveBefore(SerialPort* port, uint8_t* data, size_t size, Deadline deadline,
                       const std::atomic<bool>& cancel) {
  Received received;
  for (;;) {
    if (cancel.load()) return Received::Interrupted();
    const microseconds wait = SliceUntil(deadline);
    switch (os::ReadLine(port, data, size, wait, &received.bytes, &received.error)) {
      case os::LineIo::Moved:
        received.status = Received::Status::Bytes;
        return received;
      case os::LineIo::NotYet:
        // As in SendAll, the time-out is reported only after a try with no wait, so bytes already
        // there at the deadline are still returned.
        if (wait == microseconds::zero()) {
          received.status = Received::Status::TimedOut;
          received.error = "timed out";
          return received;
        }
        break;
      case os::LineIo::Closed:
        received.status = Received::Status::Closed;
        return received;
      case os::LineIo::Failed:
        received.status = Received::Status::Failed;
        return received;
    }
  }
}

QuietLine WaitUntilQuiet(SerialPort* port, microseconds gap, Deadline deadline,
                         const std::atomic<bool>& cancel) {
  QuietLine quiet;
  Clock::time_point quietAt = Clock::now() + gap;
  uint8_t discard[256];
  for (;;) {
    if (cancel.load()) {
      quiet.status = QuietLine::Status::Failed;
      quiet.error = "interrupted";
      return quiet;
    }
    const Clock::time_point now = Clock::now();
    // Quiet is tested before the deadline, so it wins when both have passed, and a gap of 0 is
    // quiet at once.
    if (now >= quietAt) {
      quiet.status = QuietLine::Status::Quiet;
      return quiet;
    }
    if (now >= deadline) {
      quiet.status = QuietLine::Status::TimedOut;
      quiet.error = "the line did not fall quiet for " + std::to_string(gap.count()) + " us";
      return quiet;
    }
    size_t moved = 0;
    switch (os::ReadLine(port, discard, sizeof discard, SliceUntil(std::min(quietAt, deadline)),
                         &moved, &quiet.error)) {
      case os::LineIo::Moved:
        quiet.discarded += moved;
        // Each arrival starts the gap anew: with a gap of 2000 us, a byte read at 1500 us moves
        // the end to about 3500 us.
        quietAt = Clock::now() + gap;
        break;
      case os::LineIo::NotYet:
        break;
      case os::LineIo::Closed:
        quiet.status = QuietLine::Status::Closed;
        return quiet;
      case os::LineIo::Failed:
        quiet.status = QuietLine::Status::Failed;
        return quiet;
    }
  }
}

void InterruptSerialPort(SerialPort* port) { os::WakeLine(port); }

void CloseSerialPort(SerialPort* port) { os::CloseLine(port); }

}  // namespace calvion
