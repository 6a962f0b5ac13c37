// Where a line's silences cut frames, to the microsecond, with arrival
// times the test makes up.  Every silent interval is written out here, not
// taken from the code under test: 3.5 characters are 38.5 bits for 8E1 (11
// bits a character) and 35 for 8N1, rounded up to the microsecond, and a
// fixed 1750 us above 19200 baud.
#include "simulator/modbus/line_frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = LineFrameAssembler::Clock;
using Micros = std::chrono::microseconds;
using protocol::ReadStatus;

constexpr protocol::CharacterFormat k8E1{8, protocol::Parity::Even, 1};
constexpr protocol::CharacterFormat k8N1{8, protocol::Parity::None, 1};

// Unit 1, read 1 register at 0.
const Bytes kRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};

const Clock::time_point kT0 = Clock::time_point() + std::chrono::hours(1);

protocol::SerialLine Line(int32_t baud, protocol::CharacterFormat format) { return {"", baud, format}; }

// What Next gives, one entry per frame or drop: "frame" or the reason.
std::vector<std::string> Drain(LineFrameAssembler* assembler, Clock::time_point now) {
  std::vector<std::string> results;
  protocol::FramedRequest request;
  for (ReadStatus status = assembler->Next(now, &request); status != ReadStatus::NeedMore;
       status = assembler->Next(now, &request)) {
    results.push_back(status == ReadStatus::Frame ? "frame" : assembler->DropReason());
  }
  return results;
}

struct Silence {
  const char* line;
  int32_t baud;
  protocol::CharacterFormat format;
  Micros silence;
};
const Silence kSilences[] = {
    {"1200 8E1", 1200, k8E1, Micros(32084)},    // 38.5 / 1200 s = 32083.3 us
    {"1200 8N1", 1200, k8N1, Micros(29167)},    // 35 / 1200 s = 29166.7 us
    {"9600 8E1", 9600, k8E1, Micros(4011)},     // 38.5 / 9600 s = 4010.4 us
    {"19200 8E1", 19200, k8E1, Micros(2006)},   // 38.5 / 19200 s = 2005.2 us
    {"115200 8E1", 115200, k8E1, Micros(1750)}, // fixed above 19200
};

TEST(LineFrameAssembler, AWholeRequestIsAFrameOnlyOnceTheLineWasQuietForThreeAndAHalfCharacters) {
  for (const Silence& s : kSilences) {
    LineFrameAssembler assembler(Line(s.baud, s.format), LineFrameAssembler::Arrival::AsWritten);
    EXPECT_EQ(Clock::time_point::max(), assembler.QuietAt()) << s.line;
    assembler.Append(kRead.data(), kRead.size(), kT0);
    EXPECT_EQ(kT0 + s.silence, assembler.QuietAt()) << s.line;
    EXPECT_TRUE(Drain(&assembler, kT0 + s.silence - Micros(1)).empty()) << s.line << ": its length is no end";
    EXPECT_EQ(std::vector<std::string>{"frame"}, Drain(&assembler, kT0 + s.silence)) << s.line;
    EXPECT_EQ(kRead, assembler.LastFrame()) << s.line;
    EXPECT_EQ(kT0, assembler.LastByteAt()) << s.line << ": timed from the bytes, not from the asking";
    EXPECT_EQ(Clock::time_point::max(), assembler.QuietAt()) << s.line;
  }
}

// A request in two pieces: one frame while the pause between them is
// shorter than the silence, two fragments with bad CRCs from the silence
// on.  Pieces as a client writes them on a pty or over TCP.
TEST(LineFrameAssembler, APauseInsideARequestSplitsItFromExactlyTheSilenceOn) {
  const Bytes first(kRead.begin(), kRead.begin() + 4);
  const Bytes second(kRead.begin() + 4, kRead.end());
  for (const Silence& s : kSilences) {
    for (const Micros pause : {Micros(0), s.silence - Micros(1), s.silence}) {
      LineFrameAssembler assembler(Line(s.baud, s.format), LineFrameAssembler::Arrival::AsWritten);
      assembler.Append(first.data(), first.size(), kT0);
      assembler.Append(second.data(), second.size(), kT0 + pause);
      const Clock::time_point quiet = kT0 + pause + s.silence;
      const std::vector<std::string> expected =
          pause < s.silence ? std::vector<std::string>{"frame"}
                            : std::vector<std::string>{"bad CRC: received 00 00, computed 40 21",
                                                       "bad CRC: received 84 0A, computed C0 70"};
      EXPECT_EQ(expected, Drain(&assembler, quiet)) << s.line << ", pause " << pause.count() << " us";
      EXPECT_EQ(quiet - s.silence, assembler.LastByteAt()) << s.line;
    }
  }
}

// Off a real line the bytes of one read crossed it one after another: the
// silence before them ends where their first began, their wire time before
// the read.  At 9600 8E1 4 characters take 44 / 9600 s = 4583.3 us, 4584 us.
TEST(LineFrameAssembler, OffARealLineTheSilenceEndsWhereTheReadsFirstByteBegan) {
  const Bytes first(kRead.begin(), kRead.begin() + 4);
  const Bytes second(kRead.begin() + 4, kRead.end());
  struct Case {
    LineFrameAssembler::Arrival arrival;
    Micros betweenReads;
    bool oneFrame;
  };
  for (const Case c : {Case{LineFrameAssembler::Arrival::OffTheLine, Micros(4584 + 4010), true},
                       Case{LineFrameAssembler::Arrival::OffTheLine, Micros(4584 + 4011), false},
                       Case{LineFrameAssembler::Arrival::AsWritten, Micros(4584 + 4010), false},
                       Case{LineFrameAssembler::Arrival::AsWritten, Micros(4010), true}}) {
    LineFrameAssembler assembler(Line(9600, k8E1), c.arrival);
    assembler.Append(first.data(), first.size(), kT0);
    assembler.Append(second.data(), second.size(), kT0 + c.betweenReads);
    EXPECT_EQ(c.oneFrame ? 1u : 2u, Drain(&assembler, kT0 + c.betweenReads + Micros(4011)).size())
        << "reads " << c.betweenReads.count() << " us apart";
  }
}

// What a slave that frames by length would answer, and one that frames by
// silence does not: every case is one frame whose CRC fails, and the next
// request after a silence is answered.
TEST(LineFrameAssembler, BytesWithoutASilenceBetweenThemAreOneFrameWhateverTheyHold) {
  Bytes twice = kRead;
  twice.insert(twice.end(), kRead.begin(), kRead.end());
  Bytes stray = kRead;
  stray.push_back(0x55);
  const Bytes tooFew = {0x01, 0x03, 0x00};
  const Bytes tooLong(300, 0x01);
  // Function 3 with a byte too many, its CRC right.
  const Bytes longRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x63};
  const struct {
    const char* what;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"two requests back to back", twice, "bad CRC: received 84 0A, computed 84 11"},
      {"a stray byte behind a request", stray, "bad CRC: received 0A 55, computed 0A 00"},
      {"three bytes", tooFew, "3 bytes before a silence, too few for a frame"},
      {"300 bytes", tooLong, "300 bytes without a silence, more than 256"},
      {"a read of 9 bytes", longRead, "a request PDU of 6 bytes that decodes to nothing"},
  };
  for (const auto& c : cases) {
    LineFrameAssembler assembler(Line(9600, k8E1), LineFrameAssembler::Arrival::AsWritten);
    // Byte by byte, each 1 ms after the last: far below the 4011 us silence.
    for (size_t i = 0; i < c.bytes.size(); ++i) assembler.Append(&c.bytes[i], 1, kT0 + Micros(1000 * i));
    const Clock::time_point last = kT0 + Micros(1000 * (c.bytes.size() - 1));
    EXPECT_EQ(std::vector<std::string>{c.reason}, Drain(&assembler, last + Micros(4011))) << c.what;
    EXPECT_EQ(std::min<size_t>(c.bytes.size(), 256), assembler.LastFrame().size()) << c.what;
    assembler.Append(kRead.data(), kRead.size(), last + Micros(4011));
    EXPECT_EQ(std::vector<std::string>{"frame"}, Drain(&assembler, last + Micros(8022))) << c.what;
  }
}

// A frame the next read closes (it came after a silence) is there at once,
// without waiting for any time to pass.
TEST(LineFrameAssembler, AReadAfterASilenceClosesTheFrameBeforeIt) {
  LineFrameAssembler assembler(Line(1200, k8E1), LineFrameAssembler::Arrival::AsWritten);
  assembler.Append(kRead.data(), kRead.size(), kT0);
  const Bytes write = {0x01, 0x06, 0x01, 0x11, 0x00, 0x00, 0xD8, 0x33};
  assembler.Append(write.data(), write.size(), kT0 + Micros(32084));
  protocol::FramedRequest request;
  ASSERT_EQ(ReadStatus::Frame, assembler.Next(kT0 + Micros(32084), &request));
  EXPECT_TRUE(std::holds_alternative<protocol::ReadHoldingRegisters>(request.request));
  EXPECT_EQ(ReadStatus::NeedMore, assembler.Next(kT0 + Micros(32084), &request));
  ASSERT_EQ(ReadStatus::Frame, assembler.Next(kT0 + Micros(64168), &request));
  EXPECT_TRUE(std::holds_alternative<protocol::WriteSingleRegister>(request.request));
  EXPECT_EQ(1, request.unitId);
}

}  // namespace
}  // namespace sim
