/*
 * Computes how many bits a character takes and, from that and the baud rate, how many microseconds
 * frames and silences last. One table of formats serves both the parser and the list of names, so
 * the two cannot disagree. The arithmetic is all in integers.
 */
#include "controller_protocol/serial_line.h"

namespace protocol {
namespace {

// Above this rate the silent interval no longer shrinks with the baud rate:
// a receiver's timer could not resolve it.
constexpr int32_t kFixedSilenceAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};

// Row order is the order KnownCharacterFormats prints, which the test pins.
constexpr CharacterFormat kCharacterFormats[] = {
    {8, Parity::Even, 1},
    {8, Parity::Odd, 1},
    {8, Parity::None, 2},
    {8, Parity::None, 1},
};

}  // namespace

int32_t BitsPerCharacter(const CharacterFormat& format) {
  return 1 + format.dataBits + (format.parity == Parity::None ? 0 : 1) + format.stopBits;
}

std::string CharacterFormatName(const CharacterFormat& format) {
  const char parity = format.parity == Parity::None ? 'N' : format.parity == Parity::Even ? 'E' : 'O';
  return std::to_string(format.dataBits) + parity + std::to_string(format.stopBits);
}

bool ParseCharacterFormat(const std::string& name, CharacterFormat* format) {
  for (const CharacterFormat& known : kCharacterFormats) {
    // Exact match, so case and trailing spaces count.
    if (name == CharacterFormatName(known)) {
      *format = known;
      return true;
    }
  }
  return false;
}

std::string KnownCharacterFormats() {
  std::string names;
  for (const CharacterFormat& format : kCharacterFormats) names += (names.empty() ? "" : ", ") + CharacterFormatName(format);
  return names;
}

std::chrono::microseconds WireTime(size_t bytes, const SerialLine& line) {
  const long long bits = static_cast<long long>(bytes) * BitsPerCharacter(line.format);
  // Adding baud - 1 before dividing rounds up: 8 bytes of 8E1 at 1200 baud are 88 bits, 73333.3
  // us, giving 73334. A zero baud would divide by zero.
  return std::chrono::microseconds((bits * 1000000 + line.baud - 1) / line.baud);
}

std::chrono::microseconds SilentInterval(const SerialLine& line) {
  if (line.baud > kFixedSilenceAboveBaud) return kFixedSilence;
  // 3.5 characters are 7 half characters.
  const long long halfCharacterBits = 7LL * BitsPerCharacter(line.format);
  const long long baudTimesTwo = 2LL * line.baud;
  // Doubling the baud rate instead of halving the bits keeps everything whole: 8E1 at 9600 gives
  // 77 bits over 19200, 4010.4 us, rounded up to 4011.
  return std::chrono::microseconds((halfCharacterBits * 1000000 + baudTimesTwo - 1) / baudTimesTwo);
}

}  // namespace protocol
