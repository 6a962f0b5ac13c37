/*
 * Performs the same single socket steps over Winsock, with select for the waits and
 * WSAGetLastError for the reasons. StartConnect starts the library and makes the socket
 * non-blocking, and the sends, receives and peeks rely on that mode to return at once. Handles
 * travel as int outside and are widened back to SOCKET before each system call. A caller that gets
 * WouldBlock waits with select and then tries again.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "calvion/io/tcp_socket.h"
#include "calvion/io/tcp_socket_primitives.h"

namespace calvion {
namespace {

// Winsock counts its users; the one start-up is never undone, as the library
// may be unloaded while another part of the process still uses sockets.
void StartWinsock() {
  // Threads that connect at the same time wait here until the first has finished the start-up.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Codes without a text of their own keep their number, so 10013 gives "winsock error 10013".
std::string WsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "connection aborted";
    case WSAESHUTDOWN: return "socket shut down";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAENETUNREACH: return "network unreachable";
    case WSAEHOSTUNREACH: return "host unreachable";
    case WSAEADDRNOTAVAIL: return "address not available";
    case WSAEAFNOSUPPORT: return "address family not supported";
    default: return "winsock error " + std::to_string(code);
  }
}

// Going through unsigned int avoids sign extension: on 64-bit Windows a negative int would
// otherwise fill the upper half of the SOCKET with ones.
SOCKET AsSocket(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

// select on one socket: readable, writable and failed sets as asked.
int SelectOne(SOCKET s, bool read, bool write, int ms, bool* failed) {
  fd_set readable;
  fd_set writable;
  fd_set exceptions;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&exceptions);
  if (read) FD_SET(s, &readable);
  if (write) FD_SET(s, &writable);
  // Watched whatever the caller asked for, since a failed connect is reported in this set and not
  // as writable.
  FD_SET(s, &exceptions);
  // Splits the time into seconds and microseconds: 1250 ms becomes 1 s and 250000 us. Zero makes
  // select a mere look.
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
  const int ready = select(0, &readable, &writable, &exceptions, &wait);
  *failed = ready > 0 && FD_ISSET(s, &exceptions);
  return ready;
}

os::Wait WaitFor(int socket, bool read, int ms, std::string* error) {
  bool failed = false;
  // Exactly one direction is watched: not reading means waiting for room to write.
  const int ready = SelectOne(AsSocket(socket), read, !read, ms, &failed);
  if (ready == SOCKET_ERROR) {
    *error = "select: " + WsaText(WSAGetLastError());
    return os::Wait::Failed;
  }
  // An exception on a connected socket (out-of-band data, a reset) is left
  // to the next send or receive to report.
  return ready > 0 ? os::Wait::Ready : os::Wait::NotYet;
}

}  // namespace

namespace os {

int StartConnect(const SocketAddress& address, bool* connected, std::string* error) {
  StartWinsock();
  sockaddr_storage storage{};
  std::memcpy(&storage, address.bytes.data(), static_cast<size_t>(address.length));
  SOCKET s = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = "socket: " + WsaText(WSAGetLastError());
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  // Must come before connect, which would otherwise block past any slice. The later transfers pass
  // no flag against waiting and depend on this mode.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  const int rc = connect(s, reinterpret_cast<const sockaddr*>(&storage), address.length);
  // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX has EINPROGRESS.
  if (rc != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    *error = WsaText(WSAGetLastError());
    // The reason is fetched first, because closesocket may replace the last error.
    closesocket(s);
    return kNoSocket;
  }
  *connected = rc == 0;
  // Narrowed to the shared int form; AsSocket reverses it.
  return static_cast<int>(s);
}

// A refused connection shows in select's exception set at once; waiting on
// the write set alone sits out the whole time-out.
Wait WaitConnected(int socket, int ms, std::string* error) {
  const SOCKET s = AsSocket(socket);
  bool failed = false;
  const int ready = SelectOne(s, false, true, ms, &failed);
  if (ready == SOCKET_ERROR) {
    *error = "select: " + WsaText(WSAGetLastError());
    return Wait::Failed;
  }
  // Tested before ready, because a socket in the exception set also makes ready positive and would
  // pass for connected.
  if (failed) {
    // Stays 0 if the system gives no code, and the reason then falls back to "connection refused".
    int soError = 0;
    int length = sizeof soError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
    *error = WsaText(soError != 0 ? soError : WSAECONNREFUSED);
    return Wait::Failed;
  }
  return ready > 0 ? Wait::Ready : Wait::NotYet;
}

Wait WaitWritable(int socket, int ms, std::string* error) { return WaitFor(socket, false, ms, error); }

Wait WaitReadable(int socket, int ms, std::string* error) { return WaitFor(socket, true, ms, error); }

Io SendNow(int socket, const uint8_t* data, size_t size, size_t* moved, std::string* error) {
  const int n = send(AsSocket(socket), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return Io::Moved;
  }
  // Read straight after send, before another Winsock call can replace it.
  const int code = WSAGetLastError();
  if (n == SOCKET_ERROR && code == WSAEWOULDBLOCK) return Io::WouldBlock;
  *error = n == SOCKET_ERROR ? WsaText(code) : "send took nothing";
  return Io::Failed;
}

Io ReceiveNow(int socket, uint8_t* data, size_t size, size_t* moved, std::string* error) {
  const int n = recv(AsSocket(socket), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
  if (n > 0) {
    *moved = static_cast<size_t>(n);
    return Io::Moved;
  }
  // The peer ended the stream in order; this is no error, so *error is left alone.
  if (n == 0) return Io::Closed;
  const int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return Io::WouldBlock;
  *error = WsaText(code);
  return Io::Failed;
}

}  // namespace os

// A zero-time select filters out the idle case, and a peek then tells stray bytes from a closed
// connection.
IdleState PeekIdle(int socket) {
  const SOCKET s = AsSocket(socket);
  bool failed = false;
  if (SelectOne(s, true, false, 0, &failed) <= 0) return IdleState::Quiet;
  char byte = 0;
  // Leaves the byte in the queue, and cannot block because the socket is non-blocking.
  const int n = recv(s, &byte, 1, MSG_PEEK);
  if (n > 0) return IdleState::Unexpected;
  // Select also returns for an exception with nothing to read, which is not a closed connection.
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return IdleState::Quiet;
  return IdleState::Closed;
}

// Ends both directions but keeps the handle valid for a thread still using it; closesocket
// releases it.
void ShutdownSocket(int socket) { shutdown(AsSocket(socket), SD_BOTH); }

void CloseSocket(int socket) { closesocket(AsSocket(socket)); }

}  // namespace calvion
