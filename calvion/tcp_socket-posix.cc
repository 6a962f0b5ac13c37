/*
 * Connects over a non-blocking socket so that the wait can be cut short: ConnectTcp starts the
 * handshake, then polls in short slices, looking at the cancel flag and the deadline before each
 * one. On success it hands back a blocking socket, which the caller must pass to CloseSocket; on
 * failure it has closed its own. PeekIdle, ShutdownSocket and CloseSocket work on that number and
 * keep no state of their own.
 */
#include "calvion/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace calvion {
namespace {

// How often a connect in progress looks at its cancel flag.
constexpr int kCancelPollMs = 5;

std::string ErrnoText(int code) { return std::strerror(code); }

}  // namespace

int ConnectTcp(const std::string& ip, int32_t port, int32_t timeoutMs,
               const std::atomic<bool>& cancel, std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    *error = "bad address " + ip;
    return kNoSocket;
  }
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *error = "socket: " + ErrnoText(errno);
    return kNoSocket;
  }
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  int rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // On a non-blocking socket EINPROGRESS is the normal answer and leads into the loop below; an rc
  // of 0 skips the loop.
  if (rc != 0 && errno != EINPROGRESS) {
    *error = ErrnoText(errno);
    close(s);
    return kNoSocket;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (rc != 0) {
    if (cancel.load()) {
      *error = "connect cancelled";
      close(s);
      return kNoSocket;
    }
    // The cast drops fractions, so less than one millisecond left counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *error = "connect timed out after " + std::to_string(timeoutMs) + " ms";
      close(s);
      return kNoSocket;
    }
    pollfd entry{s, POLLOUT, 0};
    // With 1000 ms left this waits at most 5 ms, with 3 ms left at most 3.
    const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), kCancelPollMs)));
    // A signal (EINTR) is no failure: ready stays negative and the next round checks flag and
    // deadline again.
    if (ready < 0 && errno != EINTR) {
      *error = "poll: " + ErrnoText(errno);
      close(s);
      return kNoSocket;
    }
    if (ready > 0) {
      // A failed connect also wakes the poll, so only SO_ERROR tells it from an established one.
      int soError = 0;
      socklen_t length = sizeof soError;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
      if (soError != 0) {
        *error = ErrnoText(soError);
        close(s);
        return kNoSocket;
      }
      rc = 0;
    }
  }
  // libmodbus waits with select before every read; plain blocking sends keep
  // a whole request in one call.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  return s;
}

IdleState PeekIdle(int socket) {
  pollfd entry{socket, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return IdleState::Quiet;
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return IdleState::Closed;
  char byte = 0;
  // MSG_PEEK leaves the byte in the socket. A result of 0 means the peer ended its side, which
  // falls through to Closed.
  const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return IdleState::Unexpected;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return IdleState::Quiet;
  return IdleState::Closed;
}

void ShutdownSocket(int socket) { shutdown(socket, SHUT_RDWR); }

void CloseSocket(int socket) { close(socket); }

// Reads errno, so call it before anything else on this thread can overwrite it.
std::string LastSocketError() { return ErrnoText(errno); }

}  // namespace calvion
