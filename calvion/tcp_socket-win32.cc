/*
 * Winsock version of the socket calls: ConnectTcp starts a non-blocking connect and waits for it
 * with select in short slices, checking the cancel flag and the deadline before each. The
 * connected socket goes back to blocking mode and leaves as an int, which the other functions turn
 * into a SOCKET again through AsSocket. The caller closes it with CloseSocket; a failed connect
 * has closed its own.
 */
#include "calvion/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace calvion {
namespace {

// The longest single wait in select, and so about how late a cancel is noticed.
constexpr int kCancelPollMs = 5;

// Winsock counts its users; the one start-up is never undone, as the library
// may be unloaded while another part of the process still uses sockets.
void StartWinsock() {
  // Several threads may connect for the first time at once; call_once lets one start Winsock while
  // the others wait for it to finish.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string WsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAENETUNREACH: return "network unreachable";
    case WSAEHOSTUNREACH: return "host unreachable";
    default: return "winsock error " + std::to_string(code);
  }
}

// SOCKET is unsigned and wider than int on 64-bit Windows. Going through unsigned int fills the
// upper half with zeros, where a direct cast of a negative int would fill it with ones and name
// another handle.
SOCKET AsSocket(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

}  // namespace

// A refused connection shows in select's exception set at once; waiting on
// the write set alone, as libmodbus does, sits out the whole time-out.
int ConnectTcp(const std::string& ip, int32_t port, int32_t timeoutMs,
               const std::atomic<bool>& cancel, std::string* error) {
  StartWinsock();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    *error = "bad address " + ip;
    return kNoSocket;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = "socket: " + WsaText(WSAGetLastError());
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);

  int rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // WSAEWOULDBLOCK only says that the handshake is under way; any other error is final.
  if (rc != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    *error = WsaText(WSAGetLastError());
    closesocket(s);
    return kNoSocket;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (rc != 0) {
    if (cancel.load()) {
      *error = "connect cancelled";
      closesocket(s);
      return kNoSocket;
    }
    // Rounded down to whole milliseconds, so a remainder below one ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *error = "connect timed out after " + std::to_string(timeoutMs) + " ms";
      closesocket(s);
      return kNoSocket;
    }
    const long sliceMs = static_cast<long>(std::min<long long>(left.count(), kCancelPollMs));
    // select overwrites its sets with the sockets that are ready, so both are built anew in each
    // round.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // The second field is in microseconds: a 5 ms slice gives 5000.
    timeval wait{0, sliceMs * 1000};
    // Winsock ignores the first argument. When the slice runs out both sets come back empty, so
    // neither test below holds and the loop goes round again.
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) {
      *error = "select: " + WsaText(WSAGetLastError());
      closesocket(s);
      return kNoSocket;
    }
    if (FD_ISSET(s, &failed)) {
      int soError = 0;
      int length = sizeof soError;
      // SO_ERROR holds the reason for the failure; should it read 0, the text falls back to a
      // refused connection.
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
      *error = WsaText(soError != 0 ? soError : WSAECONNREFUSED);
      closesocket(s);
      return kNoSocket;
    }
    if (FD_ISSET(s, &writable)) rc = 0;
  }
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  return static_cast<int>(s);
}

IdleState PeekIdle(int socket) {
  const SOCKET s = AsSocket(socket);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval now{0, 0};
  if (select(0, &readable, nullptr, nullptr, &now) <= 0) return IdleState::Quiet;
  char byte = 0;
  // The socket is known to be readable, so this does not block even in blocking mode. An orderly
  // close by the peer also makes it readable and gives 0, hence Closed.
  const int n = recv(s, &byte, 1, MSG_PEEK);
  if (n > 0) return IdleState::Unexpected;
  return IdleState::Closed;
}

void ShutdownSocket(int socket) { shutdown(AsSocket(socket), SD_BOTH); }

void CloseSocket(int socket) { closesocket(AsSocket(socket)); }

std::string LastSocketError() { return WsaText(WSAGetLastError()); }

}  // namespace calvion
