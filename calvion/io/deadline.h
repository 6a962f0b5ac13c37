// What the socket and the serial port share: the instant a wait must end
// by, and what a receive brought.  Plain records: any thread.
#ifndef SONDEX_CALVION_IO_DEADLINE_H_
#define SONDEX_CALVION_IO_DEADLINE_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace calvion {

using Deadline = std::chrono::steady_clock::time_point;

struct Received {
  enum class Status {
    Bytes,     // bytes holds how many arrived, 1..size
    TimedOut,  // the deadline passed with nothing received
    Closed,    // the peer closed the connection, the line hung up, or the
               // wait was woken for good (ShutdownSocket, InterruptSerialPort)
    Failed,    // a system error, or *cancel became true; error says which
  };
  Status status = Status::Failed;
  size_t bytes = 0;
  std::string error;

  // What a receive returns once *cancel became true: Failed, "interrupted".
  static Received Interrupted() {
    Received interrupted;
    interrupted.error = "interrupted";
    return interrupted;
  }
};

}  // namespace calvion

#endif  // SONDEX_CALVION_IO_DEADLINE_H_
