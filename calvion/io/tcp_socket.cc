#include "calvion/io/tcp_socket.h"

#include <algorithm>

#include "calvion/io/tcp_socket_primitives.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at its cancel flag.  A connect has no socket that
// ShutdownSocket could wake; a send or receive is woken by it at once, and
// looks at the flag between waits only as a backstop.
constexpr int kConnectSliceMs = 5;
constexpr int kTransferSliceMs = 50;

// Milliseconds left until deadline, at most slice; 0 once it passed.
int SliceUntil(Deadline deadline, int slice) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, slice));
}

}  // namespace

int ConnectTcp(const std::string& ip, int32_t port, int32_t timeoutMs,
               const std::atomic<bool>& cancel, std::string* error) {
  bool connected = false;
  const int s = os::StartConnect(ip, port, &connected, error);
  if (s == kNoSocket) return kNoSocket;
  const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!connected) {
    if (cancel.load()) {
      *error = "connect cancelled";
      CloseSocket(s);
      return kNoSocket;
    }
    const int slice = SliceUntil(deadline, kConnectSliceMs);
    if (slice == 0) {
      *error = "connect timed out after " + std::to_string(timeoutMs) + " ms";
      CloseSocket(s);
      return kNoSocket;
    }
    const os::Wait wait = os::WaitConnected(s, slice, error);
    if (wait == os::Wait::Failed) {
      CloseSocket(s);
      return kNoSocket;
    }
    connected = wait == os::Wait::Ready;
  }
  return s;
}

bool SendAll(int socket, const uint8_t* data, size_t size, Deadline deadline,
             const std::atomic<bool>& cancel, std::string* error) {
  size_t sent = 0;
  while (sent < size) {
    if (cancel.load()) {
      *error = "interrupted";
      return false;
    }
    size_t moved = 0;
    const os::Io io = os::SendNow(socket, data + sent, size - sent, &moved, error);
    if (io == os::Io::Moved) {
      sent += moved;
      continue;
    }
    if (io != os::Io::WouldBlock) return false;
    const int slice = SliceUntil(deadline, kTransferSliceMs);
    if (slice == 0) {
      *error = "send timed out";
      return false;
    }
    if (os::WaitWritable(socket, slice, error) == os::Wait::Failed) return false;
  }
  return true;
}

Received ReceiveBefore(int socket, uint8_t* data, size_t size, Deadline deadline,
                       const std::atomic<bool>& cancel) {
  Received received;
  for (;;) {
    if (cancel.load()) return Received::Interrupted();
    // Bytes that are there already cost no wait.
    const os::Io io = os::ReceiveNow(socket, data, size, &received.bytes, &received.error);
    switch (io) {
      case os::Io::Moved:
        received.status = Received::Status::Bytes;
        return received;
      case os::Io::Closed:
        received.status = Received::Status::Closed;
        received.error = "connection closed by the peer";
        return received;
      case os::Io::Failed:
        received.status = Received::Status::Failed;
        return received;
      case os::Io::WouldBlock:
        break;
    }
    const int slice = SliceUntil(deadline, kTransferSliceMs);
    if (slice == 0) {
      received.status = Received::Status::TimedOut;
      received.error = "timed out";
      return received;
    }
    if (os::WaitReadable(socket, slice, &received.error) == os::Wait::Failed) {
      received.status = Received::Status::Failed;
      return received;
    }
  }
}

}  // namespace calvion
