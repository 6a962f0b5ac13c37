// The client's serial line, with every wait bounded by a deadline: sends and
// receives that end at a given instant however the bytes trickle, a wait
// for the line to fall quiet that throws away what it hears meanwhile, and
// an interrupt that wakes a thread waiting on the line.  The deadline logic
// lives in serial_port.cc; the twins -posix.cc and -win32.cc hold only the
// system's primitives (serial_port_primitives.h).
//
// A pseudo-terminal carries no parity: asked for 8E1 or 8O1, Linux keeps
// the baud rate and the stop bits, clears the parity and says nothing, and
// the next open that asks for parity again is refused with EINVAL.  So that
// a pseudo-terminal can stand in for a line and be opened any number of
// times, OpenSerialPort, on a device it knows for a pseudo-terminal (Linux:
// its device number; Windows: a COM port under Wine, which may be one),
// retries once without parity when the system refuses the character format or
// reports the parity it was asked for cleared, and says so in *note.  On
// any other device such a refusal fails the open.
#ifndef SONDEX_CALVION_IO_SERIAL_PORT_H_
#define SONDEX_CALVION_IO_SERIAL_PORT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "calvion/io/deadline.h"
#include "controller_protocol/serial_line.h"

namespace calvion {

using protocol::CharacterFormat;
using protocol::CharacterFormatName;
using protocol::Parity;
using protocol::SerialLine;

// The open device and what wakes a wait on it; each twin defines it.
struct SerialPort;

// Opens line.device for reading and writing in raw mode at line.baud with
// line.format, without flow control, and without making it the process's
// controlling terminal.  Returns the port, which the caller owns until
// CloseSerialPort, or nullptr with *error set ("open /dev/ttyUSB0: No such
// file or directory", "/dev/ttyS0: baud rate 14400 not supported").  *note
// is set to one line when the character format in use differs from the one asked
// (a pseudo-terminal's parity), else cleared.  Bytes that were waiting on
// the line stay there.
SerialPort* OpenSerialPort(const SerialLine& line, std::string* note, std::string* error);

// Hands all size bytes to the system before deadline: they may still be
// leaving the line when it returns.  False, with *error set, when the
// deadline passed ("send timed out"), the line failed or hung up, the port
// was interrupted ("interrupted") or *cancel became true.
bool SendAll(SerialPort* port, const uint8_t* data, size_t size, Deadline deadline,
             const std::atomic<bool>& cancel, std::string* error);

// Receives at most size bytes, waiting for the first of them until deadline
// at the latest.  Status Closed: InterruptSerialPort was called (error
// "interrupted") or the device hung up (a USB adapter unplugged, a
// pseudo-terminal's other side closed); Failed: a system error, or *cancel
// became true.
Received ReceiveBefore(SerialPort* port, uint8_t* data, size_t size, Deadline deadline,
                       const std::atomic<bool>& cancel);

struct QuietLine {
  enum class Status {
    Quiet,     // nothing arrived for the whole gap
    TimedOut,  // the deadline came before such a gap
    Closed,    // as for ReceiveBefore
    Failed,    // as for ReceiveBefore
  };
  Status status = Status::Failed;
  size_t discarded = 0;  // bytes read and thrown away meanwhile
  std::string error;
};

// Reads and throws away whatever arrives until nothing has arrived for gap,
// counted from the call and from each byte read, or until deadline.  A gap
// below the system's timer step is waited out to the next step (a
// millisecond on Windows).
QuietLine WaitUntilQuiet(SerialPort* port, std::chrono::microseconds gap, Deadline deadline,
                         const std::atomic<bool>& cancel);

// Wakes any thread that waits on the port, at once; from then on every send,
// receive and quiet wait on it fails as interrupted.  Safe to call from
// another thread while one waits, and more than once; not after
// CloseSerialPort.
void InterruptSerialPort(SerialPort* port);

// Closes the device and frees the port.  No other thread may use it then.
void CloseSerialPort(SerialPort* port);

}  // namespace calvion

#endif  // SONDEX_CALVION_IO_SERIAL_PORT_H_
