// What tcp_socket.cc needs from the system, one implementation per platform
// (tcp_socket-posix.cc, tcp_socket-win32.cc).  None of these waits longer
// than the milliseconds it is given, and none keeps a deadline of its own.
#ifndef SONDEX_CALVION_IO_TCP_SOCKET_PRIMITIVES_H_
#define SONDEX_CALVION_IO_TCP_SOCKET_PRIMITIVES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "calvion/io/resolver.h"

namespace calvion {
namespace os {

// Creates a non-blocking TCP socket without Nagle's delay, of the address's
// family, and starts its connect to the address.  Returns it (with
// *connected true when the connect already completed), or kNoSocket with
// *error set.
int StartConnect(const SocketAddress& address, bool* connected, std::string* error);

enum class Wait {
  Ready,     // the awaited event happened
  NotYet,    // ms passed without it
  Failed,    // *error says why
};

// Waits up to ms for a started connect to complete or fail.
Wait WaitConnected(int socket, int ms, std::string* error);
// Waits up to ms for room to send.
Wait WaitWritable(int socket, int ms, std::string* error);
// Waits up to ms for bytes, the end of the stream or an error to read.
Wait WaitReadable(int socket, int ms, std::string* error);

enum class Io {
  Moved,       // *moved bytes went, at least one
  WouldBlock,  // nothing can move without waiting
  Closed,      // receive only: the end of the stream
  Failed,      // *error says why
};

// Neither call waits.  A send never raises a signal on a closed connection.
Io SendNow(int socket, const uint8_t* data, size_t size, size_t* moved, std::string* error);
Io ReceiveNow(int socket, uint8_t* data, size_t size, size_t* moved, std::string* error);

}  // namespace os
}  // namespace calvion

#endif  // SONDEX_CALVION_IO_TCP_SOCKET_PRIMITIVES_H_
