/*
 * Checks Modbus TCP framing against frames written out byte by byte, so an error shared by encoder
 * and decoder cannot hide. The server half feeds MbapFrameReader split, joined, malformed and
 * oddly counted requests and looks at the status and the typed result. The client half compares
 * encoded requests with literal bytes, then runs a table of right and wrong answers through
 * MbapAnswerReader in every piece size. The last tests pin down how many bytes that reader asks
 * for and how early it gives up.
 */
#include "controller_protocol/mbap_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controller_protocol/register_map.h"

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = AnswerResult::Kind;

// ---------------------------------------------------------------------------
// The server's frame reader.

// A read of 2 registers at 22, transaction 0x1234, unit 1.
const Bytes kRead = {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 22, 0, 2};

TEST(FrameReader, AssemblesFramesFromAnySplitOfTheStream) {
  Bytes stream = kRead;
  const Bytes write = {0, 7, 0, 0, 0, 11, 255, 16, 0, 200, 0, 2, 4, 0, 1, 0, 1};
  stream.insert(stream.end(), write.begin(), write.end());
  // The two frames take 12 and 17 bytes, so piece sizes run from 1 to 29. Some pieces end inside a
  // header, some hold the end of one frame and the start of the next, and the largest holds both.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    MbapFrameReader reader;
    std::vector<FramedRequest> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      reader.Append(stream.data() + at, n);
      FramedRequest request;
      ReadStatus status;
      while ((status = reader.Next(&request)) == ReadStatus::Frame) frames.push_back(request);
      // Next has to be called until it stops returning frames, because one Append may complete
      // two. What ends the loop must be a plain wait for more bytes.
      ASSERT_EQ(status, ReadStatus::NeedMore) << "piece " << piece;
    }
    ASSERT_EQ(frames.size(), 2u) << "piece " << piece;
    EXPECT_EQ(frames[0].transactionId, 0x1234);
    EXPECT_EQ(frames[0].unitId, 1);
    EXPECT_EQ(FunctionOf(frames[0].request), 3);
    const auto* read = std::get_if<ReadHoldingRegisters>(&frames[0].request);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->address, 22);
    EXPECT_EQ(read->count, 2);
    EXPECT_EQ(frames[1].transactionId, 7);
    EXPECT_EQ(frames[1].unitId, 255);
    EXPECT_EQ(FunctionOf(frames[1].request), 16);
    const auto* write = std::get_if<WriteMultipleRegisters>(&frames[1].request);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->address, 200);
    // The four data bytes 0, 1, 0, 1 are two big-endian words.
    EXPECT_EQ(write->values, (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(FrameReader, RefusesMalformedFramesForGood) {
  struct Case {
    std::string what;
    Bytes frame;
  };
  // The first four cases fail on the header. "length 0" and "length 255" supply just six bytes, so
  // they also show that the reader does not wait for the unit id or the body. The rest have an
  // acceptable header but a PDU whose size contradicts its function or its own byte count.
  const std::vector<Case> cases = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
      {"length 1", {0, 1, 0, 0, 0, 1, 1}},
      {"length 0", {0, 1, 0, 0, 0, 0}},
      {"length 255", {0, 1, 0, 0, 0, 255}},
      {"read body 3 bytes", {0, 1, 0, 0, 0, 5, 1, 3, 0, 0, 0}},
      {"read body 5 bytes", {0, 1, 0, 0, 0, 7, 1, 3, 0, 0, 0, 1, 0}},
      {"write single body 2 bytes", {0, 1, 0, 0, 0, 4, 1, 6, 0, 1}},
      {"write multiple without byte count", {0, 1, 0, 0, 0, 6, 1, 16, 0, 200, 0, 1}},
      {"write multiple byte count beyond frame", {0, 1, 0, 0, 0, 9, 1, 16, 0, 200, 0, 1, 4, 0, 1}},
      {"write multiple bytes beyond byte count", {0, 1, 0, 0, 0, 9, 1, 16, 0, 200, 0, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    MbapFrameReader reader;
    reader.Append(c.frame.data(), c.frame.size());
    FramedRequest request;
    EXPECT_EQ(reader.Next(&request), ReadStatus::Malformed) << c.what;
    // A good frame behind a bad one is never taken: the stream lost its place.
    reader.Append(kRead.data(), kRead.size());
    EXPECT_EQ(reader.Next(&request), ReadStatus::Malformed) << c.what;
  }
}

// Each function's body comes out typed, its fields as the wire held them; a
// count its function does not allow comes out as a BadCount with the count
// stated, an unknown function with its code.
TEST(FrameReader, YieldsTypedRequests) {
  struct Case {
    std::string what;
    Bytes frame;
    Request expected;
  };
  // These bodies have a consistent size, so the reader still knows where the frame ends and
  // returns Frame even when the count is not allowed. Quantity 2 with byte count 2 and two data
  // bytes is therefore a BadCount, while a byte count that disagrees with the bytes present is
  // malformed, as in the test above.
  const std::vector<Case> cases = {
      {"read count 0 stays 0", {0, 1, 0, 0, 0, 6, 1, 3, 0x12, 0x34, 0, 0}, BadCount{3, 0x1234, 0}},
      {"read count 65535", {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0xFF, 0xFF}, BadCount{3, 0, 0xFFFF}},
      {"read count 126", {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 126}, BadCount{3, 0, 126}},
      {"read count 125", {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 125}, ReadHoldingRegisters{0, 125}},
      {"write single", {0, 1, 0, 0, 0, 6, 1, 6, 0x01, 0x11, 0xAB, 0xCD},
       WriteSingleRegister{273, 0xABCD}},
      {"write multiple", {0, 1, 0, 0, 0, 11, 1, 16, 0, 200, 0, 2, 4, 0xBE, 0xEF, 0, 7},
       WriteMultipleRegisters{200, {0xBEEF, 7}}},
      {"write multiple, byte count not twice the quantity",
       {0, 1, 0, 0, 0, 9, 1, 16, 0, 200, 0, 2, 2, 0, 1}, BadCount{16, 200, 2}},
      {"write multiple, odd byte count", {0, 1, 0, 0, 0, 10, 1, 16, 0, 200, 0, 1, 3, 0, 1, 2},
       BadCount{16, 200, 1}},
      {"write multiple, quantity 0", {0, 1, 0, 0, 0, 7, 1, 16, 0, 200, 0, 0, 0}, BadCount{16, 200, 0}},
      {"unknown function, empty body", {0, 9, 0, 0, 0, 2, 1, 43}, UnknownFunction{43}},
      {"unknown function with a body", {0, 9, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1}, UnknownFunction{4}},
  };
  for (const Case& c : cases) {
    MbapFrameReader reader;
    reader.Append(c.frame.data(), c.frame.size());
    FramedRequest framed;
    ASSERT_EQ(reader.Next(&framed), ReadStatus::Frame) << c.what;
    const Request& got = framed.request;
    // Byte 7 is the function code, the first byte behind the header. A BadCount must report the
    // function it came with, 3 or 16.
    EXPECT_EQ(FunctionOf(got), c.frame[7]) << c.what;
    // Stops the test on a different alternative, because the std::get calls below would throw.
    ASSERT_EQ(got.index(), c.expected.index()) << c.what;
    // UnknownFunction needs no branch here: its code was compared through FunctionOf above.
    if (const auto* read = std::get_if<ReadHoldingRegisters>(&c.expected)) {
      EXPECT_EQ(std::get<ReadHoldingRegisters>(got).address, read->address) << c.what;
      EXPECT_EQ(std::get<ReadHoldingRegisters>(got).count, read->count) << c.what;
    } else if (const auto* single = std::get_if<WriteSingleRegister>(&c.expected)) {
      EXPECT_EQ(std::get<WriteSingleRegister>(got).address, single->address) << c.what;
      EXPECT_EQ(std::get<WriteSingleRegister>(got).value, single->value) << c.what;
    } else if (const auto* multiple = std::get_if<WriteMultipleRegisters>(&c.expected)) {
      EXPECT_EQ(std::get<WriteMultipleRegisters>(got).address, multiple->address) << c.what;
      EXPECT_EQ(std::get<WriteMultipleRegisters>(got).values, multiple->values) << c.what;
    } else if (const auto* bad = std::get_if<BadCount>(&c.expected)) {
      EXPECT_EQ(std::get<BadCount>(got).address, bad->address) << c.what;
      EXPECT_EQ(std::get<BadCount>(got).count, bad->count) << c.what;
    }
  }
}

TEST(FrameEncoder, AnswersCarryTheRequestsTransactionAndUnit) {
  FramedRequest request;
  request.transactionId = 0xBEEF;
  request.unitId = 255;
  request.request = WriteMultipleRegisters{200, {1, 2, 3, 4, 5}};
  // The length 6 is the unit id plus a 5-byte PDU: function, address and register count. The
  // written values are not sent back.
  EXPECT_EQ(EncodeMbapAnswer(request, MultipleRegistersWritten{200, 5}),
            (Bytes{0xBE, 0xEF, 0, 0, 0, 6, 255, 16, 0, 200, 0, 5}));
  // An exception sets the top bit of the function code, 16 + 128 = 0x90, and adds one code byte,
  // so the length is 3.
  EXPECT_EQ(EncodeMbapAnswer(request, ExceptionAnswer{16, 2}),
            (Bytes{0xBE, 0xEF, 0, 0, 0, 3, 255, 0x90, 2}));
}

// ---------------------------------------------------------------------------
// The client's request encoder and answer reader.

FramedRequest Framed(Request request) {
  FramedRequest framed;
  // The two bytes differ, so a swapped order shows. In decimal this is the 258 that the reasons
  // below mention.
  framed.transactionId = 0x0102;
  framed.unitId = 1;
  framed.request = std::move(request);
  return framed;
}

// Feeds the answer in pieces of the given size, never more than Wanted().
AnswerResult FeedInPieces(const FramedRequest& request, const Bytes& answer, size_t piece) {
  MbapAnswerReader reader(request);
  size_t at = 0;
  // Stops as soon as the result is final, so after a refusal the rest of the answer stays unfed.
  // Inside the loop all three limits are above zero, so every round moves on.
  while (at < answer.size() && reader.Wanted() > 0) {
    const size_t n = std::min({piece, answer.size() - at, reader.Wanted()});
    reader.Feed(answer.data() + at, n);
    at += n;
  }
  return reader.Result();
}

TEST(EncodeRequest, FramesTheThreeFunctions) {
  EXPECT_EQ(EncodeMbapRequest(Framed(ReadHoldingRegisters{0x0111, 31})),
            (Bytes{1, 2, 0, 0, 0, 6, 1, 3, 0x01, 0x11, 0, 31}));
  EXPECT_EQ(EncodeMbapRequest(Framed(WriteSingleRegister{204, 4})),
            (Bytes{1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 4}));
  // Three registers give a byte count of 6 and a PDU of 1 + 2 + 2 + 1 + 6 = 12 bytes, hence length
  // 13.
  EXPECT_EQ(EncodeMbapRequest(Framed(WriteMultipleRegisters{201, {1, 0x4248, 0}})),
            (Bytes{1, 2, 0, 0, 0, 13, 1, 16, 0, 201, 0, 3, 6, 0, 1, 0x42, 0x48, 0, 0}));
}

// One answer, the request its reader is built from, and the outcome expected for every way of
// splitting it.
struct Case {
  const char* name;
  FramedRequest request;
  Bytes answer;
  Kind kind;
  bool exception;      // for Kind::Answer: an exception answer
  const char* reason;  // a part of the Bad reason
};

// These requests must stay above kCases, which copies them: objects in one source file are
// initialized in the order they are defined.
const FramedRequest kRead2 = Framed(ReadHoldingRegisters{12, 2});
const FramedRequest kWrite16 = Framed(WriteMultipleRegisters{201, {1, 0x4248, 0, 1}});
const FramedRequest kWrite6 = Framed(WriteSingleRegister{204, 3});

// Each wrong answer departs from a right one in one respect, and the reason shows which check
// caught it. "length 2" and "length +10" lie within the allowed range, so they pass the header
// check and fail once the function code has fixed the size. "short read" is consistent in itself,
// but length 5 is refused against the 7 needed before its byte count is read.
const Case kCases[] = {
    {"read", kRead2, {1, 2, 0, 0, 0, 7, 1, 3, 4, 0x7F, 0xC0, 0, 0}, Kind::Answer, false, ""},
    {"write16 echo", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 201, 0, 4}, Kind::Answer, false, ""},
    {"write6 echo", kWrite6, {1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 3}, Kind::Answer, false, ""},
    {"exception", kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, Kind::Answer, true, ""},
    {"other transaction", kRead2, {1, 3, 0, 0, 0, 7, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, false,
     "answer for transaction 259, asked transaction 258"},
    {"protocol id 1", kRead2, {1, 2, 0, 1, 0, 7, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, false, "protocol id 1"},
    {"other unit", kRead2, {1, 2, 0, 0, 0, 7, 7, 3, 4, 0, 0, 0, 0}, Kind::Bad, false,
     "answer for unit 7, asked unit 1"},
    {"length 0", kRead2, {1, 2, 0, 0, 0, 0, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, false, "MBAP length 0"},
    {"length 2", kRead2, {1, 2, 0, 0, 0, 2, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, false, "MBAP length 2"},
    {"length 65535", kRead2, {1, 2, 0, 0, 0xFF, 0xFF, 1, 3, 4, 0, 0, 0, 0}, Kind::Bad, false,
     "MBAP length 65535"},
    {"length +10", kRead2, {1, 2, 0, 0, 0, 17, 1, 3, 4, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     Kind::Bad, false, "MBAP length 17"},
    {"other function", kRead2, {1, 2, 0, 0, 0, 7, 1, 4, 4, 0, 0, 0, 0}, Kind::Bad, false,
     "function 4, asked function 3"},
    {"byte count", kRead2, {1, 2, 0, 0, 0, 7, 1, 3, 2, 0, 0, 0, 0}, Kind::Bad, false,
     "byte count 2, asked 2 registers"},
    {"short read", kRead2, {1, 2, 0, 0, 0, 5, 1, 3, 2, 0, 0}, Kind::Bad, false, "MBAP length 5"},
    {"echo address", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 200, 0, 4}, Kind::Bad, false,
     "address 200, asked address 201"},
    {"echo count", kWrite16, {1, 2, 0, 0, 0, 6, 1, 16, 0, 201, 0, 3}, Kind::Bad, false,
     "for 3 registers, sent 4"},
    {"echo value", kWrite6, {1, 2, 0, 0, 0, 6, 1, 6, 0, 204, 0, 4}, Kind::Bad, false,
     "value 4, sent 3"},
    {"exception of another function", kRead2, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, Kind::Bad, false,
     "function 144, asked function 3"},
    {"exception code 0", kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 0}, Kind::Bad, false,
     "exception code 0"},
    {"exception with more", kWrite16, {1, 2, 0, 0, 0, 4, 1, 0x90, 3, 0}, Kind::Bad, false,
     "MBAP length 4"},
};

TEST(AnswerReader, TakesOnlyTheAnswerToItsRequestHoweverItIsSplit) {
  for (const Case& c : kCases) {
    for (size_t piece = 1; piece <= c.answer.size(); ++piece) {
      const AnswerResult result = FeedInPieces(c.request, c.answer, piece);
      ASSERT_EQ(result.kind, c.kind) << c.name << ", pieces of " << piece << ": " << result.reason;
      if (c.kind == Kind::Bad) {
        // A part of the text is enough, so the wording around it may change without touching the
        // table.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.name << ": " << result.reason;
        // A refused answer must not expose registers that were read before the fault was found.
        // The variant must still hold its RegistersRead alternative, or std::get throws.
        EXPECT_TRUE(std::get<RegistersRead>(result.answer).words.empty()) << c.name;
      } else {
        EXPECT_EQ(std::holds_alternative<ExceptionAnswer>(result.answer), c.exception) << c.name;
      }
    }
  }
}

TEST(AnswerReader, DeliversTheRegistersAsTheWireHeldThem) {
  // The words must come out bit for bit, including patterns such as 0x7FC0 and 0xFFFF that a later
  // reading as a number might treat specially.
  const Bytes answer = {1, 2, 0, 0, 0, 7, 1, 3, 4, 0x7F, 0xC0, 0xFF, 0xFF};
  const AnswerResult result = FeedInPieces(kRead2, answer, answer.size());
  ASSERT_EQ(result.kind, Kind::Answer);
  EXPECT_EQ(std::get<RegistersRead>(result.answer).words, (std::vector<uint16_t>{0x7FC0, 0xFFFF}));
  // The piece size covers all nine bytes, yet the reader takes eight and then one, because
  // Wanted() limits the first piece.
  const AnswerResult exception = FeedInPieces(kWrite16, {1, 2, 0, 0, 0, 3, 1, 0x90, 3}, 9);
  EXPECT_EQ(std::get<ExceptionAnswer>(exception.answer).code, 3);
}

TEST(AnswerReader, WantsNoByteBehindTheAnswerAndRefusesThemWhenGiven) {
  MbapAnswerReader reader(kRead2);
  EXPECT_EQ(reader.Wanted(), 8u) << "the header and the function code decide the size";
  // A complete 13-byte answer followed by the first 11 bytes of another.
  const Bytes twoAnswers = {1, 2, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2, 1, 2, 0, 0, 0, 7, 1, 3, 4, 0, 0};
  reader.Feed(twoAnswers.data(), 8);
  // The function code has fixed the frame at 7 + 6 = 13 bytes, of which 8 are in.
  EXPECT_EQ(reader.Wanted(), 5u);
  reader.Feed(twoAnswers.data() + 8, 5);
  EXPECT_EQ(reader.Result().kind, Kind::Answer);
  EXPECT_EQ(reader.Wanted(), 0u);

  MbapAnswerReader greedy(kRead2);
  // All 24 bytes at once exceed the 8 wanted at the start, so the result is Bad even though the
  // first 13 would make a valid answer.
  greedy.Feed(twoAnswers.data(), twoAnswers.size());
  EXPECT_EQ(greedy.Result().kind, Kind::Bad);
}

TEST(AnswerReader, KnowsABadHeaderBeforeTheRestArrives) {
  MbapAnswerReader reader(kRead2);
  // Just the seven header bytes, with length 65535 and the right transaction and unit, so the
  // length alone causes the refusal.
  const Bytes header = {1, 2, 0, 0, 0xFF, 0xFF, 1};
  reader.Feed(header.data(), header.size());
  EXPECT_EQ(reader.Result().kind, Kind::Bad);
  // With 0 wanted, a caller stops reading at once and does not wait for a body that may not come.
  EXPECT_EQ(reader.Wanted(), 0u);
}

}  // namespace
}  // namespace protocol
