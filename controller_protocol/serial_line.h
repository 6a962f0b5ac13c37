// How characters travel on a serial line and how long they take there: the
// character formats Modbus lines use, their names, and the timing both
// sides of an RTU line keep (the silence that ends a frame, the time bytes
// take on the wire).  Plain functions of their arguments: any thread may
// call them.
#ifndef SONDEX_CONTROLLER_PROTOCOL_SERIAL_LINE_H_
#define SONDEX_CONTROLLER_PROTOCOL_SERIAL_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace protocol {

enum class Parity { None, Even, Odd };

// How one character travels on a serial line.  Only 8 data bits are
// known: 8E1 (Modbus's default), 8O1, 8N2 and 8N1.
struct CharacterFormat {
  int32_t dataBits = 8;
  Parity parity = Parity::Even;
  int32_t stopBits = 1;
};

// The baud rates a line may run at, both sides.
constexpr int32_t kMinBaud = 1200;
constexpr int32_t kMaxBaud = 115200;

// Bits one character takes on the wire: 1 start bit, the data bits, a parity
// bit unless the parity is None, and the stop bits.  11 for 8E1, 8O1 and 8N2;
// 10 for 8N1.
int32_t BitsPerCharacter(const CharacterFormat& format);

// The format as "8E1" spells it, for addresses, options and log lines.
std::string CharacterFormatName(const CharacterFormat& format);

// Reads one of the four names CharacterFormatName gives.  False, *format
// untouched, for any other text.
bool ParseCharacterFormat(const std::string& name, CharacterFormat* format);

// The four names, "8E1, 8O1, 8N2, 8N1", for a message that refuses another.
std::string KnownCharacterFormats();

// A serial line: the device the system opens, its baud rate and format.
struct SerialLine {
  std::string device;
  int32_t baud = 0;
  CharacterFormat format;
};

// The silence that ends a frame: 3.5 character times, rounded up to the
// microsecond, and a fixed 1750 us above 19200 baud.  baud must be positive.
std::chrono::microseconds SilentInterval(const SerialLine& line);

// How long bytes characters take on the line: bytes x BitsPerCharacter /
// baud, rounded up to the microsecond.  baud must be positive.
std::chrono::microseconds WireTime(size_t bytes, const SerialLine& line);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_SERIAL_LINE_H_
