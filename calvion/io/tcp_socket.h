// The client's TCP connection, with every wait bounded by a deadline: a
// connect bounded by its own time-out, sends and receives that end at a
// given instant however the bytes trickle, a look at an idle connection, and
// a shutdown that wakes a thread waiting on the socket.  The deadline logic
// lives in tcp_socket.cc; the twins -posix.cc and -win32.cc hold only the
// system's primitives (tcp_socket_primitives.h).
#ifndef SONDEX_CALVION_IO_TCP_SOCKET_H_
#define SONDEX_CALVION_IO_TCP_SOCKET_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "calvion/io/deadline.h"

namespace calvion {

// A socket is an int on every platform (a Winsock SOCKET fits one).
constexpr int kNoSocket = -1;

// Opens a TCP connection to a dotted-decimal IPv4 address.  Returns the
// connected, non-blocking socket, or kNoSocket with *error set ("connection
// refused", "connect timed out after 1000 ms").  Waits at most timeoutMs,
// and returns early once *cancel becomes true (checked every few
// milliseconds).  A refused connection fails as soon as the system reports
// it.
int ConnectTcp(const std::string& ip, int32_t port, int32_t timeoutMs,
               const std::atomic<bool>& cancel, std::string* error);

// Sends all size bytes before deadline.  False, with *error set, when the
// deadline passed, the connection failed or *cancel became true.
bool SendAll(int socket, const uint8_t* data, size_t size, Deadline deadline,
             const std::atomic<bool>& cancel, std::string* error);

// Receives at most size bytes, waiting for the first of them until deadline
// at the latest.  A ShutdownSocket from another thread wakes the wait at
// once.
Received ReceiveBefore(int socket, uint8_t* data, size_t size, Deadline deadline,
                       const std::atomic<bool>& cancel);

enum class IdleState {
  Quiet,       // nothing to read: the connection is usable
  Unexpected,  // bytes nobody asked for (a late or unrequested answer)
  Closed,      // the peer closed or reset the connection
};

// Looks, without waiting, at a socket on which no request is outstanding.
IdleState PeekIdle(int socket);

// Wakes any thread that waits on the socket; the socket stays open.  Safe to
// call from another thread while one waits in ReceiveBefore or SendAll.
void ShutdownSocket(int socket);

void CloseSocket(int socket);

}  // namespace calvion

#endif  // SONDEX_CALVION_IO_TCP_SOCKET_H_
