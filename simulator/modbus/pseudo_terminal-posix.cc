/*
 * Makes a pseudo-terminal and wraps it as a carrier for the serial side. The master is opened,
 * granted and unlocked, then the slave is opened by name and put in raw mode before the caller
 * learns that name. On success the carrier owns both descriptors; a failing step closes what was
 * opened, fills *error and returns null.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "simulator/modbus/line_carrier.h"

namespace sim {
namespace {

// The master, and the slave held open beside it.
class PtyCarrier final : public StreamCarrier<boost::asio::posix::stream_descriptor> {
 public:
  PtyCarrier(boost::asio::posix::stream_descriptor master, int slave)
      : StreamCarrier(std::move(master)), slave_(slave) {}
  // Runs before the base class lets go of the master.
  ~PtyCarrier() override { ::close(slave_); }
  PtyCarrier(const PtyCarrier&) = delete;
  PtyCarrier& operator=(const PtyCarrier&) = delete;

 private:
  const int slave_;
};

speed_t SpeedOf(int32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 marks a rate without a constant here, such as 14400.
    default: return B0;
  }
}

}  // namespace

std::unique_ptr<Carrier> OpenPseudoTerminal(boost::asio::io_context& io, const protocol::SerialLine& line,
                                            std::string* slavePath, std::string* error) {
  const auto fail = [&](const char* what) {
    *error = std::string("--pty: ") + what + ": " + std::strerror(errno);
    return nullptr;
  };
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return fail("posix_openpt");
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    // close may overwrite errno, which fail reads for its message.
    const int saved = errno;
    ::close(master);
    errno = saved;
    return fail("grantpt/unlockpt/ptsname");
  }
  // Held open for the carrier's life: on Linux, reading a master whose last slave has closed fails
  // with EIO.
  const int slave = ::open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    const int saved = errno;
    ::close(master);
    errno = saved;
    return fail(name);
  }
  // Raw, so that no byte is echoed back to us or translated; a client sets
  // its own mode on top.
  termios settings{};
  ::tcgetattr(slave, &settings);
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // An unlisted baud leaves the terminal's speed as it was.
  if (SpeedOf(line.baud) != B0) ::cfsetspeed(&settings, SpeedOf(line.baud));
  if (::tcsetattr(slave, TCSANOW, &settings) != 0) {
    const int saved = errno;
    ::close(slave);
    ::close(master);
    errno = saved;
    return fail("tcsetattr");
  }
  *slavePath = name;
  return std::make_unique<PtyCarrier>(boost::asio::posix::stream_descriptor(io, master), slave);
}

}  // namespace sim
