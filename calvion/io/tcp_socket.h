// The client's TCP connection, with every wait bounded by a deadline: a
// connect (the host's resolution and every address tried) bounded by its own
// time-out, sends and receives that end at a given instant however the bytes
// trickle, a look at an idle connection, and a shutdown that wakes a thread
// waiting on the socket.  The deadline logic
// lives in tcp_socket.cc; the twins -posix.cc and -win32.cc hold only the
// system's primitives (tcp_socket_primitives.h).
#ifndef SONDEX_CALVION_IO_TCP_SOCKET_H_
#define SONDEX_CALVION_IO_TCP_SOCKET_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calvion/io/deadline.h"
#include "calvion/io/resolver.h"

namespace calvion {

// A socket is an int on every platform (a Winsock SOCKET fits one).
constexpr int kNoSocket = -1;

// How long an attempt to connect to one address may stay unanswered before
// the next address is tried beside it (RFC 8305's connection attempt delay).
constexpr std::chrono::milliseconds kNextAttemptDelay{250};

// A connect's result: the connected, non-blocking socket and the address it
// reached ("[::1]:502"), or kNoSocket and why.
struct Connected {
  int socket = kNoSocket;
  std::string peer;
  std::string error;
};

// Connects to the first of addresses that accepts, by deadline, trying them
// in order: the next starts as soon as every attempt so far failed (a
// refused connection fails as soon as the system reports it), or once the
// latest has been unanswered for nextAttemptDelay; the attempts still
// unanswered stay in the race, the first to connect wins, the others are
// closed.  Fails with one address's reason when there is one address
// ("connection refused", "connect timed out after 1000 ms", with timeoutMs
// for the figure), else with each address and its reason in order,
// "[::1]:502: connection refused; 127.0.0.1:502: connection refused", an
// address the deadline came before "not tried".  Returns early, "connect
// cancelled", once *cancel becomes true (checked every few milliseconds).
Connected ConnectFirst(const std::vector<SocketAddress>& addresses, Deadline deadline,
                       int32_t timeoutMs, std::chrono::milliseconds nextAttemptDelay,
                       const std::atomic<bool>& cancel);

// Opens a TCP connection to host (a host name, a numeric IPv4 or IPv6
// address) and port within timeoutMs altogether: resolves host
// (ResolveBefore, through start), then ConnectFirst with kNextAttemptDelay.
// A host that does not resolve fails with the resolver's reason ("cannot
// resolve: Name or service not known"), one the resolver did not answer in
// time with "cannot resolve: no answer within 1000 ms".
Connected ConnectTcp(const std::string& host, int32_t port, int32_t timeoutMs,
                     const std::atomic<bool>& cancel, LookupStarter start = StartSystemLookup);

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
