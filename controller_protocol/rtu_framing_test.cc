/*
 * Plays both sides of RTU framing with hand-built bytes. For the server's side, ReadStream feeds
 * pieces and silences to an RtuFrameReader, and Drain turns what comes out into lines of text that
 * the cases compare whole, so the order and wording of drops are tested too. For the client's
 * side, an RtuAnswerReader is fed no more than it wants, and its verdict is checked along with
 * where it stops. Each stream or answer gets a reader of its own, so no state passes between
 * cases.
 */
#include "controller_protocol/rtu_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>


namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = AnswerResult::Kind;

// Unit 1 reads 10 registers at 0: the textbook frame and its CRC.
const Bytes kRead10 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};

// What a reader made of a stream: each Frame or Dropped in order, as text.
struct Seen {
  std::vector<std::string> events;
  // Holds accepted frames only, so an index here matches one in events only while nothing was
  // dropped.
  std::vector<FramedRequest> frames;
};

// Feeds the reader, calling Next until NeedMore after each piece and each
// silence, as a carrier does.
void Drain(RequestFrameReader* reader, Seen* seen) {
  FramedRequest request;
  for (;;) {
    const ReadStatus status = reader->Next(&request);
    if (status == ReadStatus::NeedMore) return;
    // Ends the draining on Malformed, a status this reader must not give whatever the garbage.
    ASSERT_NE(status, ReadStatus::Malformed);
    if (status == ReadStatus::Frame) {
      // LastFrame is read before the next call of Next, which may overwrite it.
      seen->events.push_back("frame of " + std::to_string(reader->LastFrame().size()));
      seen->frames.push_back(request);
    } else {
      seen->events.push_back("dropped " + std::to_string(reader->LastFrame().size()) + ": " +
                             reader->DropReason());
    }
  }
}

// Runs a stream of pieces; an empty piece stands for a silence.
Seen ReadStream(const std::vector<Bytes>& pieces) {
  RtuFrameReader reader;
  Seen seen;
  for (const Bytes& piece : pieces) {
    if (piece.empty()) {
      reader.LineQuiet();
    } else {
      reader.Append(piece.data(), piece.size());
    }
    // Append clears the reader's quiet flag, so a silence not drained before the next piece would
    // be lost.
    Drain(&reader, &seen);
  }
  return seen;
}

// Takes a copy, so the caller's bytes stay as they are, and adds the CRC low byte first.
Bytes WithCrc(Bytes frame) {
  AppendCrc16(&frame);
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RtuCrc, TheTextbookReadRequestEndsInC5CD) {
  // The leading 0 is the transaction id, which does not travel; the frame starts with unit 1.
  EXPECT_EQ(EncodeRtuRequest({0, 1, ReadHoldingRegisters{0, 10}}), kRead10);
  EXPECT_TRUE(EndsWithValidCrc16(kRead10.data(), kRead10.size()));
}

// ---------------------------------------------------------------------------
// The server's frame reader.

TEST(RtuFrameReader, AssemblesBackToBackFramesFromAnySplitWithoutWaitingForSilence) {
  // The byte count 4 at offset 6 makes this frame 6 + 1 + 4 + 2 = 13 bytes long, which the reader
  // cannot know before the seventh byte.
  const Bytes write = WithCrc({0xFF, 16, 0, 200, 0, 2, 4, 0, 1, 0, 1});
  const Bytes single = WithCrc({7, 6, 1, 17, 0x12, 0x34});
  const Bytes stream = Join({kRead10, write, single});
  // Piece sizes run from single bytes to all 29 at once, where one Append must yield three frames.
  // No silence is ever sent, so the lengths must come from the bytes alone.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < stream.size(); at += piece) {
      pieces.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece));
    }
    const Seen seen = ReadStream(pieces);
    ASSERT_EQ(seen.events, (std::vector<std::string>{"frame of 8", "frame of 13", "frame of 8"}))
        << "pieces of " << piece;
    EXPECT_EQ(seen.frames[0].unitId, 1);
    const auto* read = std::get_if<ReadHoldingRegisters>(&seen.frames[0].request);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->count, 10);
    EXPECT_EQ(seen.frames[1].unitId, 0xFF);
    const auto* many = std::get_if<WriteMultipleRegisters>(&seen.frames[1].request);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->values, (std::vector<uint16_t>{1, 1}));
    const auto* one = std::get_if<WriteSingleRegister>(&seen.frames[2].request);
    ASSERT_NE(one, nullptr);
    // Address bytes 1 and 17, high byte first: 1 × 256 + 17 = 273.
    EXPECT_EQ(one->address, 273);
    EXPECT_EQ(one->value, 0x1234);
  }
}

TEST(RtuFrameReader, DropsGarbageAndFindsItsFootingAtTheNextSilence) {
  Bytes badCrc = kRead10;
  // Spoils only the second CRC byte, so the length still reads as 8 and the fault shows without a
  // silence.
  badCrc[7] = 0x00;
  const Bytes unknown = WithCrc({1, 43, 14, 1, 0});  // function 43, ended by the silence
  // 6 + 1 + 248 + 2 = 257 bytes, one more than a frame may hold; the reader can refuse it at the
  // seventh byte, before any value arrives.
  Bytes tooLong = {1, 16, 0, 200, 0, 124, 248};      // a byte count no frame can hold
  // 0x55 is a function whose length is not known, so the bytes pile up: 256 are dropped at once,
  // and the other 44 are reported when the silence comes.
  const Bytes endless(300, 0x55);
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<std::string> events;
  };
  // A drop that starts a resync is followed by a second one only if more bytes came before the
  // silence, hence one event for a bad CRC with silence right behind it. In the glued-noise case
  // 0x7F stands where the function belongs, so all 10 bytes wait for the silence and are judged as
  // one frame, the good request within them lost.
  const Case cases[] = {
      {"a bad CRC, the rest of its burst, then a good frame",
       {badCrc, {0xAA, 0xBB}, {}, kRead10},
       {"dropped 8: bad CRC: received C5 00, computed C5 CD",
        "dropped 2: 2 bytes up to the next silence, after a bad frame", "frame of 8"}},
      {"a bad CRC with the silence right behind it", {badCrc, {}, kRead10},
       {"dropped 8: bad CRC: received C5 00, computed C5 CD", "frame of 8"}},
      {"noise glued to the front of a frame: it all goes, up to the silence",
       {Join({{0x00, 0x7F}, kRead10}), {}, kRead10},
       {"dropped 10: bad CRC: received C5 CD, computed 0B 1A", "frame of 8"}},
      {"a frame the silence cuts short", {Bytes(kRead10.begin(), kRead10.begin() + 5), {}, kRead10},
       {"dropped 5: a frame cut short by a silence: 5 of 8 bytes", "frame of 8"}},
      {"a function-16 frame cut short before its byte count", {{1, 16, 0}, {}, kRead10},
       {"dropped 3: a frame cut short by a silence after 3 bytes", "frame of 8"}},
      {"a lone byte", {{0x01}, {}, kRead10},
       {"dropped 1: a frame cut short by a silence after 1 bytes", "frame of 8"}},
      {"an unknown function is a frame once the silence ends it", {unknown, {}}, {"frame of 7"}},
      {"a byte count beyond any frame", {tooLong, {0x11, 0x22}, {}, kRead10},
       {"dropped 7: a frame of 257 bytes, more than 256",
        "dropped 2: 2 bytes up to the next silence, after a bad frame", "frame of 8"}},
      {"more than a frame's worth with no silence", {endless, {}, kRead10},
       {"dropped 256: more than 256 bytes without a silence",
        "dropped 44: 44 bytes up to the next silence, after a bad frame", "frame of 8"}},
      {"silences with nothing before them", {{}, {}, kRead10, {}, {}}, {"frame of 8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadStream(c.pieces).events, c.events) << c.what;
}

TEST(RtuFrameReader, ServesEveryUnitIdItHearsBroadcastIncluded) {
  // An int rather than a uint8_t, so that a failure prints the unit as a number and not as a
  // character.
  for (int unit : {0, 1, 247, 255}) {
    const Seen seen = ReadStream({WithCrc({static_cast<uint8_t>(unit), 6, 0, 22, 0, 1})});
    ASSERT_EQ(seen.frames.size(), 1u) << unit;
    EXPECT_EQ(seen.frames[0].unitId, unit);
    EXPECT_EQ(seen.frames[0].transactionId, 0);
  }
}

TEST(RtuFrameReader, ABadCountIsAFrameAnsweredWithAnException) {
  // The first asks for 0 registers. The second names 2 registers but only 2 bytes of values, where
  // 4 are due; its length follows the byte count, 6 + 1 + 2 + 2 = 11, so the CRC is found and the
  // mismatch is left to the PDU decoder.
  const Seen seen = ReadStream({WithCrc({1, 3, 0, 0, 0, 0}), WithCrc({1, 16, 0, 200, 0, 2, 2, 0, 1})});
  ASSERT_EQ(seen.frames.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BadCount>(seen.frames[0].request));
  EXPECT_TRUE(std::holds_alternative<BadCount>(seen.frames[1].request));
}

// ---------------------------------------------------------------------------
// The client's answer reader.

const FramedRequest kAsk{0, 5, ReadHoldingRegisters{22, 2}};

// Stops at a verdict or at the end of the frame, where a frame that is too short leaves the result
// at NeedMore. piece must be at least 1, or the loop would not advance.
AnswerResult FeedInPieces(const FramedRequest& request, const Bytes& frame, size_t piece) {
  RtuAnswerReader reader(request);
  size_t at = 0;
  while (reader.Wanted() > 0 && at < frame.size()) {
    const size_t n = std::min({piece, reader.Wanted(), frame.size() - at});
    reader.Feed(frame.data() + at, n);
    at += n;
  }
  return reader.Result();
}

TEST(RtuAnswerReader, RefusesEachFaultAndWantsNoByteBehindTheFrame) {
  const Bytes good = WithCrc({5, 3, 4, 0x02, 0xEE, 0x00, 0x01});
  Bytes badCrc = good;
  // One flipped bit in the last byte leaves the unit id and PDU good, so only the CRC check can
  // refuse the frame.
  badCrc.back() ^= 0x01;
  struct Case {
    const char* what;
    Bytes frame;
    const char* reason;  // "" when the answer is taken
  };
  // Apart from badCrc the frames carry a matching CRC, so a refusal must come from the unit id or
  // the PDU. 0x83 is function 3 with the exception bit 0x80 set. The short byte count offers 2
  // bytes where kAsk's two registers need 4.
  const Case cases[] = {
      {"the answer", good, ""},
      {"an exception", WithCrc({5, 0x83, 2}), ""},
      {"a bad CRC", badCrc, "bad CRC: received "},
      {"another unit's answer", WithCrc({6, 3, 4, 0x02, 0xEE, 0x00, 0x01}), "answer for unit 6, asked unit 5"},
      {"another function", WithCrc({5, 6, 0, 22, 0, 1}), "function"},
      {"a short byte count", WithCrc({5, 3, 2, 0x02, 0xEE}), "byte count"},
      {"an unknown exception code", WithCrc({5, 0x83, 12}), "exception"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, c.frame.size()}) {
      Bytes trailing = c.frame;
      trailing.insert(trailing.end(), {0xDE, 0xAD});  // the next frame on the line: never read
      RtuAnswerReader reader(kAsk);
      size_t at = 0;
      while (reader.Wanted() > 0) {
        const size_t n = std::min(piece, reader.Wanted());
        // Checked before the bytes are fed, so a reader that wants too much fails here and the
        // loop is sure to end.
        ASSERT_LE(at + n, c.frame.size()) << c.what << ": wants a byte behind the frame";
        reader.Feed(trailing.data() + at, n);
        at += n;
      }
      const AnswerResult& result = reader.Result();
      if (c.reason[0] == '\0') {
        EXPECT_EQ(result.kind, Kind::Answer) << c.what << ": " << result.reason;
        // Asked only of accepted answers: a refused one may stop early, as another unit's does at
        // its first bytes.
        EXPECT_EQ(at, c.frame.size()) << c.what;
      } else {
        EXPECT_EQ(result.kind, Kind::Bad) << c.what;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
      }
    }
  }
  const AnswerResult read = FeedInPieces(kAsk, good, 1);
  ASSERT_EQ(read.kind, Kind::Answer);
  // Each word arrives high byte first: 0x02, 0xEE give 0x02EE.
  EXPECT_EQ(std::get<RegistersRead>(read.answer).words, (std::vector<uint16_t>{0x02EE, 0x0001}));
}

TEST(RtuAnswerReader, KnowsAnotherUnitsAnswerAtItsFirstByte) {
  RtuAnswerReader reader(kAsk);
  const uint8_t unit = 9;
  EXPECT_EQ(reader.Feed(&unit, 1).kind, Kind::Bad);
  // Once a verdict stands nothing more is wanted, so a client need not wait for the rest of a
  // foreign answer.
  EXPECT_EQ(reader.Wanted(), 0u);
  EXPECT_EQ(reader.Result().reason, "answer for unit 9, asked unit 5");
}

}  // namespace
}  // namespace protocol
