/*
 * Checks EncodeRequest against literal frames and AnswerReader against a table of good and bad
 * answers. ReadOf and WriteOf build the requests, and FeedInPieces plays the caller that respects
 * Wanted, so each table row runs at many split sizes. Separate tests cover the register values,
 * the byte counts the reader asks for, and a header refused on its own.
 */
#include "controller_protocol/modbus_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = AnswerResult::Kind;

ClientRequest ReadOf(uint16_t address, uint16_t count) {
  ClientRequest r;
  r.function = kFnReadHoldingRegisters;
  r.address = address;
  r.count = count;
  // The two bytes differ, so a swapped byte order would show up in the frames; in a reason text
  // the id reads 258.
  r.transactionId = 0x0102;
  r.unitId = 1;
  return r;
}

ClientRequest WriteOf(uint8_t function, uint16_t address, std::vector<uint16_t> words) {
  ClientRequest r;
  r.function = function;
  r.address = address;
  // The size must be taken before words is moved from in the next statement.
  r.count = static_cast<uint16_t>(words.size());
  r.words = std::move(words);
  r.transactionId = 0x0102;
  r.unitId = 1;
  return r;
}

// Feeds the answer in pieces of the given size, never more than Wanted().
AnswerResult FeedInPieces(const ClientRequest& request, const Bytes& answer, size_t piece) {
  AnswerReader reader(request);
  size_t at = 0;
  // The loop also ends when the reader decides early, so the tail of a bad answer may never be
  // fed.
  while (at < answer.size() && reader.Wanted() > 0) {
    const size_t n = std::min({piece, answer.size() - at, reader.Wanted()});
    reader.Feed(answer.data() + at, n);
    at += n;
  }
  // The result is returned by value, since the reader it lives in ends with this function.
  return reader.Result();
}

TEST(EncodeRequest, FramesTheThreeFunctions) {
  // The length field is 6: unit id, function, address and count.
  EXPECT_EQ(EncodeRequest(ReadOf(0x0111, 31)),
            (Bytes{1, 2, 0, 0, 0, 6, 1, 3, 0x01, 0x11, 0, 31}));
  EXPECT_EQ(EncodeRequest(WriteOf(kFnWriteSingleRegister, 204, {4})),
            (Bytes{1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 4}));
  // Length 13 is the unit id plus a 12-byte PDU: function, address, count, the byte count 6 and
  // three registers.
  EXPECT_EQ(EncodeRequest(WriteOf(kFnWriteMultipleRegisters, 201, {1, 0x4248, 0})),
            (Bytes{1, 2, 0, 0, 0, 13, 1, 16, 0, 201, 0, 3, 6, 0, 1, 0x42, 0x48, 0, 0}));
}

struct Case {
  const char* name;
  ClientRequest request;
  Bytes answer;
  Kind kind;
  const char* reason;  // a part of the Bad reason
};

// These stand before kCases because its rows copy them, and objects in one source file are
// initialized in the order of their definition.
const ClientRequest kRead2 = ReadOf(12, 2);
const ClientRequest kWrite16 = WriteOf(kFnWriteMultipleRegisters, 201, {1, 0x4248, 0, 1});
const ClientRequest kWrite6 = WriteOf(kFnWriteSingleRegister, 204, {3});

// Each bad row departs from a proper answer in one respect, so its reason shows which check caught
// it. Length 2, for example, passes the header's range check and fails only in CheckFunction,
// where a read of 2 registers needs 7.
const Case kCases[] = {
    {"read", kRead2, {1, 2, 0, 0, 0, 7, 1, 3, 4, 0x7F, 0xC0, 0, 0}, Kind::Answer, ""},
    {"write16 echo", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 201, 0, 4}, Kind::Answer, ""},
    {"write6 echo", kWrite6, {1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 3}, Kind::Answer, ""},
    {"exception", kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, Kind::Exception, ""},
    {"other transaction", kRead2, {1, 3, 0, 0, 0, 7, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad,
     "answer for transaction 259, asked transaction 258"},
    {"protocol id 1", kRead2, {1, 2, 0, 1, 0, 7, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, "protocol id 1"},
    {"other unit", kRead2, {1, 2, 0, 0, 0, 7, 7, 3, 4, 0, 0, 0, 0}, Kind::Bad,
     "answer for unit 7, asked unit 1"},
    {"length 0", kRead2, {1, 2, 0, 0, 0, 0, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, "MBAP length 0"},
    {"length 2", kRead2, {1, 2, 0, 0, 0, 2, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, "MBAP length 2"},
    {"length 65535", kRead2, {1, 2, 0, 0, 0xFF, 0xFF, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad,
     "MBAP length 65535"},
    {"length +10", kRead2, {1, 2, 0, 0, 0, 17, 1, 3, 4, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     Kind::Bad, "MBAP length 17"},
    {"other function", kRead2, {1, 2, 0, 0, 0, 7, 1, 4, 4, 0, 0, 0, 0}, Kind::Bad,
     "function 4, asked function 3"},
    {"byte count", kRead2, {1, 2, 0, 0, 0, 7, 1, 3, 2, 0, 0, 0, 0}, Kind::Bad,
     "byte count 2, asked 2 registers"},
    {"short read", kRead2, {1, 2, 0, 0, 0, 5, 1, 3, 2, 0, 0}, Kind::Bad, "MBAP length 5"},
    {"echo address", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 200, 0, 4}, Kind::Bad,
     "address 200, asked address 201"},
    {"echo count", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 201, 0, 3}, Kind::Bad,
     "for 3 registers, sent 4"},
    {"echo value", kWrite6, {1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 4}, Kind::Bad,
     "value 4, sent 3"},
    {"exception of another function", kRead2, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, Kind::Bad,
     "function 144, asked function 3"},
    {"exception code 0", kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 0}, Kind::Bad, "exception code 0"},
    {"exception with more", kWrite16, {1, 2, 0, 0, 0, 4, 1, 0x90, 3, 0}, Kind::Bad,
     "MBAP length 4"},
};

TEST(AnswerReader, TakesOnlyTheAnswerToItsRequestHoweverItIsSplit) {
  for (const Case& c : kCases) {
    // Piece 1 stops at every byte boundary, while the largest pieces are cut by Wanted to 8 bytes
    // and then the rest. The outcome must not depend on the split.
    for (size_t piece = 1; piece <= c.answer.size(); ++piece) {
      const AnswerResult result = FeedInPieces(c.request, c.answer, piece);
      // The assertion ends the test at the first wrong kind, because the reason checks below mean
      // nothing without the right one.
      ASSERT_EQ(result.kind, c.kind) << c.name << ", pieces of " << piece << ": " << result.reason;
      if (c.kind == Kind::Bad) {
        // Only a part is compared, so a row can name the telling numbers and leave out the rest of
        // the sentence.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.name << ": " << result.reason;
        EXPECT_TRUE(result.words.empty()) << c.name;
      }
    }
  }
}

TEST(AnswerReader, DeliversTheRegistersAsTheWireHeldThem) {
  // Register values with high bits set must come through as plain 16-bit patterns: 0x7F, 0xC0
  // becomes 0x7FC0.
  const Bytes answer = {1, 2, 0, 0, 0, 7, 1, 3, 4, 0x7F, 0xC0, 0xFF, 0xFF};
  const AnswerResult result = FeedInPieces(kRead2, answer, answer.size());
  ASSERT_EQ(result.kind, Kind::Answer);
  EXPECT_EQ(result.words, (std::vector<uint16_t>{0x7FC0, 0xFFFF}));
  const AnswerResult exception =
      FeedInPieces(kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, 9);
  // The table compares only the kind of an exception, so its code is checked here.
  EXPECT_EQ(exception.exception, 3);
}

TEST(AnswerReader, WantsNoByteBehindTheAnswerAndRefusesThemWhenGiven) {
  AnswerReader reader(kRead2);
  EXPECT_EQ(reader.Wanted(), 8u) << "the header and the function code decide the size";
  // The first 13 bytes are one whole answer; the 11 behind them begin another with the same
  // header.
  const Bytes twoAnswers = {1, 2, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2, 1, 2, 0, 0, 0, 7, 1, 3, 4, 0, 0};
  reader.Feed(twoAnswers.data(), 8);
  // The length 7 gives a frame of 6 + 7 = 13 bytes, of which 8 are in.
  EXPECT_EQ(reader.Wanted(), 5u);
  reader.Feed(twoAnswers.data() + 8, 5);
  EXPECT_EQ(reader.Result().kind, Kind::Answer);
  EXPECT_EQ(reader.Wanted(), 0u);

  AnswerReader greedy(kRead2);
  greedy.Feed(twoAnswers.data(), twoAnswers.size());
  EXPECT_EQ(greedy.Result().kind, Kind::Bad);
}

TEST(AnswerReader, KnowsABadHeaderBeforeTheRestArrives) {
  AnswerReader reader(kRead2);
  // Seven bytes, one short of the function code: the length 65535 must be refused from the header
  // alone.
  const Bytes header = {1, 2, 0, 0, 0xFF, 0xFF, 1};
  reader.Feed(header.data(), header.size());
  EXPECT_EQ(reader.Result().kind, Kind::Bad);
  EXPECT_EQ(reader.Wanted(), 0u);
}

}  // namespace
}  // namespace protocol
