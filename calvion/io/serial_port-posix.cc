#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "calvion/io/serial_port.h"
#include "calvion/io/serial_port_primitives.h"

namespace calvion {

// The device, and a pipe whose read end becomes readable for good once the
// port is woken, so that a poll on the device returns at once.
struct SerialPort {
  int line = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> woken{false};
};

namespace {

std::string ErrnoText(int code) { return std::strerror(code); }

struct Speed {
  int32_t baud;
  speed_t code;
};

// The rates termios names in the grammar's range; others it cannot set.
constexpr Speed kSpeeds[] = {
    {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

// What a read or write that returned n with errno code means.
os::LineIo ReadOrWriteResult(ssize_t n, int code, size_t* moved, std::string* error) {
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return os::LineIo::Moved;
  }
  if (n < 0 && WouldBlock(code)) return os::LineIo::NotYet;
  // With VMIN 1 a read of 0 bytes is a hang-up; EIO is a pseudo-terminal
  // whose other side closed.
  if (n == 0 || code == EIO) {
    *error = "the line hung up";
    return os::LineIo::Closed;
  }
  *error = ErrnoText(code);
  return os::LineIo::Failed;
}

enum class Poll { Ready, TimedOut, Woken, Failed };

// Waits up to wait for events on the line or for the wake pipe.
Poll WaitFor(SerialPort* port, short events, std::chrono::microseconds wait, std::string* error) {
  pollfd entries[2] = {{port->line, events, 0}, {port->wakeRead, POLLIN, 0}};
  const auto us = wait.count();
  const timespec timeout{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  const int ready = ppoll(entries, 2, &timeout, nullptr);
  if (ready < 0 && errno != EINTR) {
    *error = "poll: " + ErrnoText(errno);
    return Poll::Failed;
  }
  if (entries[1].revents != 0) return Poll::Woken;
  // Whether the line's event is data, a hang-up or an error, the read or
  // write that follows tells.
  return ready > 0 ? Poll::Ready : Poll::TimedOut;
}

}  // namespace

namespace os {

SerialPort* OpenDevice(const std::string& path, std::string* error) {
  const int line = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) {
    *error = "open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = "pipe: " + ErrnoText(errno);
    close(line);
    return nullptr;
  }
  SerialPort* port = new SerialPort;
  port->line = line;
  port->wakeRead = wake[0];
  port->wakeWrite = wake[1];
  return port;
}

bool ApplyCharacterFormat(SerialPort* port, int32_t baud, const CharacterFormat& format,
                  std::string* error) {
  const std::string asked = std::to_string(baud) + " " + CharacterFormatName(format);
  const Speed* speed = nullptr;
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) speed = &s;
  }
  if (speed == nullptr) {
    *error = "baud rate " + std::to_string(baud) + " not supported";
    return false;
  }
  termios settings{};
  if (tcgetattr(port->line, &settings) != 0) {
    *error = "not a serial line: " + ErrnoText(errno);
    return false;
  }
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  if (format.parity != Parity::None) settings.c_cflag |= PARENB;
  if (format.parity == Parity::Odd) settings.c_cflag |= PARODD;
  if (format.stopBits == 2) settings.c_cflag |= CSTOPB;
  // A character with a parity error reads as 0, which the frame's CRC then
  // refuses.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR);
  if (format.parity != Parity::None) settings.c_iflag |= INPCK;
  // One byte is the least a read returns: a read of 0 bytes then means a
  // hang-up, not "nothing yet" (O_NONBLOCK reports that as EAGAIN).
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed->code);
  cfsetospeed(&settings, speed->code);
  if (tcsetattr(port->line, TCSANOW, &settings) != 0) {
    *error = "cannot set " + asked + ": " + ErrnoText(errno);
    return false;
  }
  // tcsetattr succeeds when any of the settings took.
  termios now{};
  if (tcgetattr(port->line, &now) != 0) {
    *error = "cannot read the settings back: " + ErrnoText(errno);
    return false;
  }
  const tcflag_t framingBits = CSIZE | PARENB | PARODD | CSTOPB;
  if ((now.c_cflag & framingBits) != (settings.c_cflag & framingBits) ||
      cfgetospeed(&now) != speed->code) {
    int32_t reportedBaud = 0;
    for (const Speed& s : kSpeeds) {
      if (s.code == cfgetospeed(&now)) reportedBaud = s.baud;
    }
    CharacterFormat reported;
    reported.dataBits = (now.c_cflag & CSIZE) == CS8 ? 8 : (now.c_cflag & CSIZE) == CS7 ? 7 : 6;
    reported.parity = (now.c_cflag & PARENB) == 0   ? Parity::None
                      : (now.c_cflag & PARODD) != 0 ? Parity::Odd
                                                    : Parity::Even;
    reported.stopBits = (now.c_cflag & CSTOPB) != 0 ? 2 : 1;
    *error = asked + " asked, the device reports " + std::to_string(reportedBaud) + " " +
             CharacterFormatName(reported);
    return false;
  }
  return true;
}

// Linux numbers the devices of its pseudo-terminals' other ends by a few
// major numbers of their own.
bool MayLackParity(SerialPort* port) {
  struct stat status {};
  if (fstat(port->line, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int majorNumber = major(status.st_rdev);
  return majorNumber >= UNIX98_PTY_SLAVE_MAJOR &&
         majorNumber < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

// One read or write that waits at most once, for the event it needs (POLLIN
// or POLLOUT), when nothing could move at first.
static LineIo MoveOnce(SerialPort* port, short event, const std::function<ssize_t()>& move,
                       std::chrono::microseconds wait, size_t* moved, std::string* error) {
  for (bool waited = false;; waited = true) {
    if (port->woken.load()) {
      *error = "interrupted";
      return LineIo::Closed;
    }
    const ssize_t n = move();
    const LineIo io = ReadOrWriteResult(n, errno, moved, error);
    if (io != LineIo::NotYet || waited || wait.count() == 0) return io;
    switch (WaitFor(port, event, wait, error)) {
      case Poll::Ready:
        break;
      case Poll::TimedOut:
        return LineIo::NotYet;
      case Poll::Woken:
        *error = "interrupted";
        return LineIo::Closed;
      case Poll::Failed:
        return LineIo::Failed;
    }
  }
}

LineIo ReadLine(SerialPort* port, uint8_t* data, size_t size, std::chrono::microseconds wait,
                size_t* moved, std::string* error) {
  return MoveOnce(port, POLLIN, [&] { return read(port->line, data, size); }, wait, moved, error);
}

LineIo WriteLine(SerialPort* port, const uint8_t* data, size_t size, std::chrono::microseconds wait,
                 size_t* moved, std::string* error) {
  return MoveOnce(port, POLLOUT, [&] { return write(port->line, data, size); }, wait, moved, error);
}

void WakeLine(SerialPort* port) {
  port->woken.store(true);
  const uint8_t byte = 1;
  // A full pipe (EAGAIN) is readable already.  Were the write to fail
  // otherwise, the flag would still stop the next read or write, and a
  // waiting poll would end within its slice.
  const ssize_t written = write(port->wakeWrite, &byte, 1);
  static_cast<void>(written);
}

void CloseLine(SerialPort* port) {
  close(port->line);
  close(port->wakeRead);
  close(port->wakeWrite);
  delete port;
}

}  // namespace os
}  // namespace calvion
