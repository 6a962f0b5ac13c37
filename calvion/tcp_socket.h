// The few socket calls the client makes itself, around what libmodbus does:
// a connect bounded by its own time-out that a stop request can cut short,
// a look at an idle connection, and a shutdown that wakes a thread blocked
// on the socket.  One implementation per platform.
#ifndef SONDEX_CALVION_TCP_SOCKET_H_
#define SONDEX_CALVION_TCP_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace calvion {

// libmodbus keeps its socket as an int on every platform.
constexpr int kNoSocket = -1;

// Opens a TCP connection to a dotted-decimal IPv4 address.  Returns the
// connected socket, or kNoSocket with *error set ("connection refused",
// "connect timed out after 1000 ms").  Waits at most timeoutMs, and returns
// early once *cancel becomes true (checked every few milliseconds).  A
// refused connection fails as soon as the system reports it.
int ConnectTcp(const std::string& ip, int32_t port, int32_t timeoutMs,
               const std::atomic<bool>& cancel, std::string* error);

enum class IdleState {
  Quiet,       // nothing to read: the connection is usable
  Unexpected,  // bytes nobody asked for (a late answer)
  Closed,      // the peer closed or reset the connection
};

// Looks, without waiting, at a socket on which no request is outstanding.
IdleState PeekIdle(int socket);

// Wakes any thread that waits on the socket; the socket stays open.  Safe to
// call from another thread while one is blocked in select or recv.
void ShutdownSocket(int socket);

void CloseSocket(int socket);

// Text for the last socket error of this thread (errno or WSAGetLastError).
std::string LastSocketError();

}  // namespace calvion

#endif  // SONDEX_CALVION_TCP_SOCKET_H_
