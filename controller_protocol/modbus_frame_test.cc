/*
 * Feeds hand-built byte vectors to FrameReader and compares the status and the typed request that
 * come out, then checks the encoders' output byte for byte. The lengths are written by hand:
 * unless a case is about a wrong length, bytes 4 and 5 must count the unit id, the function code
 * and the body. Readers are not shared between cases, because one that has answered Malformed goes
 * on doing so.
 */
#include "controller_protocol/modbus_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// A read of 2 registers at 22, transaction 0x1234, unit 1.
const Bytes kRead = {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 22, 0, 2};

// A 12-byte read and a 17-byte write are joined into 29 bytes and fed in pieces of 1 to 29, so
// headers, bodies and the border between the frames all get cut. Pieces of 12 arrive as 12, 12 and
// 5 bytes.
TEST(FrameReader, AssemblesFramesFromAnySplitOfTheStream) {
  Bytes stream = kRead;
  const Bytes write = {0, 7, 0, 0, 0, 11, 255, 16, 0, 200, 0, 2, 4, 0, 1, 0, 1};
  stream.insert(stream.end(), write.begin(), write.end());
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    FrameReader reader;
    std::vector<Request> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      reader.Append(stream.data() + at, n);
      Request request;
      // One Append can complete both frames, as the piece of 29 does, so Next is called until it
      // gives something other than a Frame.
      ReadStatus status;
      while ((status = reader.Next(&request)) == ReadStatus::Frame) frames.push_back(request);
      // Holds for a frame cut short and also for the empty buffer after the last piece.
      ASSERT_EQ(status, ReadStatus::NeedMore) << "piece " << piece;
    }
    ASSERT_EQ(frames.size(), 2u) << "piece " << piece;
    EXPECT_EQ(frames[0].transactionId, 0x1234);
    EXPECT_EQ(frames[0].unitId, 1);
    EXPECT_EQ(frames[0].function, 3);
    const auto* read = std::get_if<ReadHoldingRegisters>(&frames[0].body);
    // The pointer is null if the body came out as another type; the ASSERT ends the test before it
    // is dereferenced.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->address, 22);
    EXPECT_EQ(read->count, 2);
    EXPECT_EQ(frames[1].transactionId, 7);
    EXPECT_EQ(frames[1].unitId, 255);
    EXPECT_EQ(frames[1].function, 16);
    const auto* write = std::get_if<WriteMultipleRegisters>(&frames[1].body);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->address, 200);
    EXPECT_EQ(write->values, (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

// The first Next has to refuse, not ask for more. The cases of length 0 and 255 stop after six
// bytes, one short of a header, so the length field must be judged before the unit id is in.
TEST(FrameReader, RefusesMalformedFramesForGood) {
  struct Case {
    std::string what;
    Bytes frame;
  };
  // In the body cases the length field matches the bytes given, and only the size the function
  // calls for is wrong. Byte counts 4 and 1 both come with two data bytes, which covers a mismatch
  // in either direction.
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
    FrameReader reader;
    reader.Append(c.frame.data(), c.frame.size());
    Request request;
    EXPECT_EQ(reader.Next(&request), ReadStatus::Malformed) << c.what;
    // A good frame behind a bad one is never taken: the stream lost its place.
    reader.Append(kRead.data(), kRead.size());
    EXPECT_EQ(reader.Next(&request), ReadStatus::Malformed) << c.what;
  }
}

// Each function's body comes out typed, its fields as the wire held them:
// range checks are the handler's, sizes the reader's alone.
TEST(FrameReader, YieldsTypedRequests) {
  struct Case {
    std::string what;
    Bytes frame;
    RequestBody expected;
  };
  // A byte count that matches the bytes present makes a good frame even when it disagrees with the
  // quantity. Quantity 2 with byte count 2 leaves values empty, while quantity 0 with byte count 0
  // is empty because the two agree.
  const std::vector<Case> cases = {
      {"read count 0 stays 0", {0, 1, 0, 0, 0, 6, 1, 3, 0x12, 0x34, 0, 0},
       ReadHoldingRegisters{0x1234, 0}},
      {"read count 65535", {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0xFF, 0xFF},
       ReadHoldingRegisters{0, 0xFFFF}},
      {"write single", {0, 1, 0, 0, 0, 6, 1, 6, 0x01, 0x11, 0xAB, 0xCD},
       WriteSingleRegister{273, 0xABCD}},
      {"write multiple", {0, 1, 0, 0, 0, 11, 1, 16, 0, 200, 0, 2, 4, 0xBE, 0xEF, 0, 7},
       WriteMultipleRegisters{200, 2, {0xBEEF, 7}}},
      {"write multiple, byte count not twice the quantity",
       {0, 1, 0, 0, 0, 9, 1, 16, 0, 200, 0, 2, 2, 0, 1}, WriteMultipleRegisters{200, 2, {}}},
      {"write multiple, odd byte count", {0, 1, 0, 0, 0, 10, 1, 16, 0, 200, 0, 1, 3, 0, 1, 2},
       WriteMultipleRegisters{200, 1, {}}},
      {"write multiple, quantity 0", {0, 1, 0, 0, 0, 7, 1, 16, 0, 200, 0, 0, 0},
       WriteMultipleRegisters{200, 0, {}}},
      {"unknown function, empty body", {0, 9, 0, 0, 0, 2, 1, 43}, UnknownFunction{}},
      {"unknown function with a body", {0, 9, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1}, UnknownFunction{}},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    reader.Append(c.frame.data(), c.frame.size());
    Request request;
    ASSERT_EQ(reader.Next(&request), ReadStatus::Frame) << c.what;
    // Byte 7 is the first one behind the header, the function code.
    EXPECT_EQ(request.function, c.frame[7]) << c.what;
    // The alternatives must match before the branches below run, or std::get would throw. For
    // UnknownFunction, which has no fields, this and the function code are the whole check.
    ASSERT_EQ(request.body.index(), c.expected.index()) << c.what;
    if (const auto* read = std::get_if<ReadHoldingRegisters>(&c.expected)) {
      const auto& got = std::get<ReadHoldingRegisters>(request.body);
      EXPECT_EQ(got.address, read->address) << c.what;
      EXPECT_EQ(got.count, read->count) << c.what;
    } else if (const auto* single = std::get_if<WriteSingleRegister>(&c.expected)) {
      const auto& got = std::get<WriteSingleRegister>(request.body);
      EXPECT_EQ(got.address, single->address) << c.what;
      EXPECT_EQ(got.value, single->value) << c.what;
    } else if (const auto* multiple = std::get_if<WriteMultipleRegisters>(&c.expected)) {
      const auto& got = std::get<WriteMultipleRegisters>(request.body);
      EXPECT_EQ(got.address, multiple->address) << c.what;
      EXPECT_EQ(got.quantity, multiple->quantity) << c.what;
      EXPECT_EQ(got.values, multiple->values) << c.what;
    }
  }
}

// The length fields count the unit id and the PDU: 1 + 5 = 6 for the answer, 1 + 2 = 3 for the
// exception.
TEST(FrameEncoder, AnswersCarryTheRequestsTransactionAndUnit) {
  Request request;
  request.transactionId = 0xBEEF;
  request.unitId = 255;
  request.function = 16;
  EXPECT_EQ(EncodeAnswer(request, {16, 0, 200, 0, 5}),
            (Bytes{0xBE, 0xEF, 0, 0, 0, 6, 255, 16, 0, 200, 0, 5}));
  // 16 with 0x80 set is 0x90.
  EXPECT_EQ(EncodeException(request, 2), (Bytes{0xBE, 0xEF, 0, 0, 0, 3, 255, 0x90, 2}));
}

}  // namespace
}  // namespace protocol
