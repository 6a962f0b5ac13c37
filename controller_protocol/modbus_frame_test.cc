#include "controller_protocol/modbus_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// A read of 2 registers at 22, transaction 0x1234, unit 1.
const Bytes kRead = {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 22, 0, 2};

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
      ReadStatus status;
      while ((status = reader.Next(&request)) == ReadStatus::Frame) frames.push_back(request);
      ASSERT_EQ(status, ReadStatus::NeedMore) << "piece " << piece;
    }
    ASSERT_EQ(frames.size(), 2u) << "piece " << piece;
    EXPECT_EQ(frames[0].transactionId, 0x1234);
    EXPECT_EQ(frames[0].unitId, 1);
    EXPECT_EQ(frames[0].function, 3);
    EXPECT_EQ(frames[0].body, (Bytes{0, 22, 0, 2}));
    EXPECT_EQ(frames[1].transactionId, 7);
    EXPECT_EQ(frames[1].unitId, 255);
    EXPECT_EQ(frames[1].function, 16);
    EXPECT_EQ(frames[1].body.size(), 9u);
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(FrameReader, RefusesMalformedFramesForGood) {
  struct Case {
    std::string what;
    Bytes frame;
  };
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

TEST(FrameReader, UnknownFunctionsAndEmptyBodiesAreFramesNotFaults) {
  const Bytes frame = {0, 9, 0, 0, 0, 2, 1, 43};
  FrameReader reader;
  reader.Append(frame.data(), frame.size());
  Request request;
  ASSERT_EQ(reader.Next(&request), ReadStatus::Frame);
  EXPECT_EQ(request.function, 43);
  EXPECT_TRUE(request.body.empty());
}

TEST(FrameEncoder, AnswersCarryTheRequestsTransactionAndUnit) {
  Request request;
  request.transactionId = 0xBEEF;
  request.unitId = 255;
  request.function = 16;
  EXPECT_EQ(EncodeAnswer(request, {16, 0, 200, 0, 5}),
            (Bytes{0xBE, 0xEF, 0, 0, 0, 6, 255, 16, 0, 200, 0, 5}));
  EXPECT_EQ(EncodeException(request, 2), (Bytes{0xBE, 0xEF, 0, 0, 0, 3, 255, 0x90, 2}));
}

}  // namespace
}  // namespace protocol
