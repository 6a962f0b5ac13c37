// What serial_port.cc needs from the system, one implementation per platform
// (serial_port-posix.cc, serial_port-win32.cc).  None of these waits longer
// than it is told, and none keeps a deadline of its own.  Every call but
// WakeLine comes from the one thread that uses the port.
#ifndef SONDEX_CALVION_IO_SERIAL_PORT_PRIMITIVES_H_
#define SONDEX_CALVION_IO_SERIAL_PORT_PRIMITIVES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "controller_protocol/serial_line.h"

namespace calvion {

// The open device and what wakes a wait on it (serial_port.h); each twin
// defines it.
struct SerialPort;

namespace os {

using protocol::CharacterFormat;

// Opens the device at path for reading and writing, without waiting and
// without making it the controlling terminal.  Returns the port, or nullptr
// with *error set ("open PATH: why").
SerialPort* OpenDevice(const std::string& path, std::string* error);

// Puts the line in raw mode at baud with format and no flow control, then
// reads the settings back.  False, with *error set, when the system refused
// them ("cannot set 9600 8E1: Invalid argument") or reports others than
// asked ("9600 8E1 asked, the device reports 9600 8N1").
bool ApplyCharacterFormat(SerialPort* port, int32_t baud, const CharacterFormat& format,
                  std::string* error);

// True for a device that may carry no parity although it is asked for:
// Linux's pseudo-terminals, and under Wine any COM port, which may be mapped
// to one.
bool MayLackParity(SerialPort* port);

enum class LineIo {
  Moved,   // *moved bytes went, at least one
  NotYet,  // nothing moved within the wait
  Closed,  // the port was woken or the device hung up; *error says which
  Failed,  // *error says why
};

// Reads at most size bytes, waiting up to wait for the first of them (0:
// only what is there already).
LineIo ReadLine(SerialPort* port, uint8_t* data, size_t size, std::chrono::microseconds wait,
                size_t* moved, std::string* error);
// Hands at most size bytes to the system, waiting up to wait for room.
LineIo WriteLine(SerialPort* port, const uint8_t* data, size_t size, std::chrono::microseconds wait,
                 size_t* moved, std::string* error);

// Makes every ReadLine and WriteLine, waiting or not, return Closed with
// "interrupted" from now on.  Any thread.
void WakeLine(SerialPort* port);

// Closes the device and frees the port.
void CloseLine(SerialPort* port);

}  // namespace os
}  // namespace calvion

#endif  // SONDEX_CALVION_IO_SERIAL_PORT_PRIMITIVES_H_
