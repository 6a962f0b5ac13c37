/*
 * Performs single connect, wait, send and receive steps on non-blocking POSIX sockets and turns
 * errno into the shared result enums. A connect is started first and then waited on until it is
 * writable, when the socket's pending error tells success from failure. Transfers are tried at
 * once, and the caller waits only after WouldBlock. No state is kept between calls: the descriptor
 * is the only link, and the caller must close it.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "calvion/io/tcp_socket.h"
#include "calvion/io/tcp_socket_primitives.h"

namespace calvion {
namespace {

std::string ErrnoText(int code) { return std::strerror(code); }

// Ready also covers an error or hang-up, which poll reports unasked; the next call on the socket
// finds out which. A signal counts as NotYet, so the caller recomputes its remaining time and
// waits again.
os::Wait PollFor(int socket, short events, int ms, std::string* error) {
  pollfd entry{socket, events, 0};
  const int ready = poll(&entry, 1, ms);
  if (ready < 0) {
    if (errno == EINTR) return os::Wait::NotYet;
    *error = "poll: " + ErrnoText(errno);
    return os::Wait::Failed;
  }
  return ready > 0 ? os::Wait::Ready : os::Wait::NotYet;
}

// An interrupted call moved nothing, so it is retried like a full or empty buffer.
bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

}  // namespace

namespace os {

int StartConnect(const SocketAddress& address, bool* connected, std::string* error) {
  sockaddr_storage storage{};
  std::memcpy(&storage, address.bytes.data(), static_cast<size_t>(address.length));
  const int s = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *error = "socket: " + ErrnoText(errno);
    return kNoSocket;
  }
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int rc = connect(s, reinterpret_cast<const sockaddr*>(&storage),
                         static_cast<socklen_t>(address.length));
  // EINPROGRESS is the normal answer of a non-blocking connect, to be followed by WaitConnected.
  if (rc != 0 && errno != EINPROGRESS) {
    *error = ErrnoText(errno);
    // Closed after the text is made, because close may overwrite errno.
    close(s);
    return kNoSocket;
  }
  *connected = rc == 0;
  return s;
}

Wait WaitConnected(int socket, int ms, std::string* error) {
  const Wait wait = PollFor(socket, POLLOUT, ms, error);
  if (wait != Wait::Ready) return wait;
  // A socket turns writable when its connect fails as well, so only SO_ERROR tells the outcomes
  // apart.
  int soError = 0;
  socklen_t length = sizeof soError;
  getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &length);
  if (soError == 0) return Wait::Ready;
  *error = ErrnoText(soError);
  return Wait::Failed;
}

Wait WaitWritable(int socket, int ms, std::string* error) {
  return PollFor(socket, POLLOUT, ms, error);
}

Wait WaitReadable(int socket, int ms, std::string* error) {
  return PollFor(socket, POLLIN, ms, error);
}

Io SendNow(int socket, const uint8_t* data, size_t size, size_t* moved, std::string* error) {
  // Without MSG_NOSIGNAL, sending on a connection the peer closed would raise SIGPIPE, which by
  // default ends the process.
  const ssize_t n = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return Io::Moved;
  }
  if (n < 0 && WouldBlock(errno)) return Io::WouldBlock;
  *error = n < 0 ? ErrnoText(errno) : "send took nothing";
  return Io::Failed;
}

Io ReceiveNow(int socket, uint8_t* data, size_t size, size_t* moved, std::string* error) {
  const ssize_t n = recv(socket, data, size, MSG_DONTWAIT);
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return Io::Moved;
  }
  // Zero means the end of the stream only if size is above zero, which the caller must ensure.
  if (n == 0) return Io::Closed;
  if (WouldBlock(errno)) return Io::WouldBlock;
  *error = ErrnoText(errno);
  return Io::Failed;
}

}  // namespace os

IdleState PeekIdle(int socket) {
  pollfd entry{socket, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return IdleState::Quiet;
  // Tested before reading, so a broken connection counts as Closed even with bytes still queued. A
  // peer's orderly close may show as plain POLLIN instead, and the peek below then returns 0.
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return IdleState::Closed;
  char byte = 0;
  // MSG_PEEK leaves the byte queued, so looking takes nothing from a later receive.
  const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return IdleState::Unexpected;
  if (n < 0 && WouldBlock(errno)) return IdleState::Quiet;
  return IdleState::Closed;
}

// The descriptor stays allocated, so its number cannot be reused under a thread still waiting on
// it. CloseSocket must come after such threads are done.
void ShutdownSocket(int socket) { shutdown(socket, SHUT_RDWR); }

void CloseSocket(int socket) { close(socket); }

}  // namespace calvion
