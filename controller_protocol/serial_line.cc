#include "controller_protocol/serial_line.h"

namespace protocol {
namespace {

// Above this rate the silent interval no longer shrinks with the baud rate:
// a receiver's timer could not resolve it.
constexpr int32_t kFixedSilenceAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};

constexpr CharacterFraming kFramings[] = {
    {8, Parity::Even, 1},
    {8, Parity::Odd, 1},
    {8, Parity::None, 2},
    {8, Parity::None, 1},
};

}  // namespace

int32_t BitsPerCharacter(const CharacterFraming& framing) {
  return 1 + framing.dataBits + (framing.parity == Parity::None ? 0 : 1) + framing.stopBits;
}

std::string FramingName(const CharacterFraming& framing) {
  const char parity = framing.parity == Parity::None ? 'N' : framing.parity == Parity::Even ? 'E' : 'O';
  return std::to_string(framing.dataBits) + parity + std::to_string(framing.stopBits);
}

bool ParseFramingName(const std::string& name, CharacterFraming* framing) {
  for (const CharacterFraming& known : kFramings) {
    if (name == FramingName(known)) {
      *framing = known;
      return true;
    }
  }
  return false;
}

std::string KnownFramingNames() {
  std::string names;
  for (const CharacterFraming& framing : kFramings) names += (names.empty() ? "" : ", ") + FramingName(framing);
  return names;
}

std::chrono::microseconds WireTime(size_t bytes, const SerialLine& line) {
  const long long bits = static_cast<long long>(bytes) * BitsPerCharacter(line.framing);
  return std::chrono::microseconds((bits * 1000000 + line.baud - 1) / line.baud);
}

std::chrono::microseconds SilentInterval(const SerialLine& line) {
  if (line.baud > kFixedSilenceAboveBaud) return kFixedSilence;
  // 3.5 characters are 7 half characters.
  const long long halfCharacterBits = 7LL * BitsPerCharacter(line.framing);
  const long long baudTimesTwo = 2LL * line.baud;
  return std::chrono::microseconds((halfCharacterBits * 1000000 + baudTimesTwo - 1) / baudTimesTwo);
}

}  // namespace protocol
