// Both framings through the framing table, as calvion and controller-sim
// use them: what one side encodes, the other side's reader takes as it was
// meant, whatever pieces it comes in.
#include "controller_protocol/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "controller_protocol/register_map.h"

namespace protocol {

// Names the framing where a test runner lists a test's parameter.
void PrintTo(const Framing* framing, std::ostream* out) { *out << framing->name; }

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = AnswerResult::Kind;

// The parameter is a pointer to a Framing record, so each test body is written once and reaches
// the codecs through the record's function pointers.
class EachFraming : public ::testing::TestWithParam<const Framing*> {};

TEST_P(EachFraming, EveryRequestAClientEncodesReachesTheServerAsSent) {
  const Framing& framing = *GetParam();
  // Besides the smallest and largest valid requests, the list holds ones a server must refuse.
  // They have to arrive as typed requests too, since a server can answer them only if the framing
  // lets them through.
  const std::vector<Request> requests = {
      ReadHoldingRegisters{0, 1},
      ReadHoldingRegisters{0xFFFF, kMaxReadCount},
      WriteSingleRegister{273, 0xFFFF},
      WriteMultipleRegisters{1000, std::vector<uint16_t>(kMaxWriteCount, 0xA55A)},
      WriteMultipleRegisters{204, {3}},
      UnknownFunction{43},
      BadCount{3, 12, 0},
      BadCount{3, 12, kMaxReadCount + 1},
      BadCount{16, 200, 0},
      BadCount{16, 200, 124},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    // Transaction ids start near the top of the 16-bit range, and unit ids step by 37 modulo 256
    // (request 7 gets 260 - 256 = 4), so a swapped or stale field does not match by accident.
    const FramedRequest sent{static_cast<uint16_t>(0xFFF0 + i), static_cast<uint8_t>(1 + i * 37), requests[i]};
    const Bytes frame = framing.encodeRequest(sent);
    // Pieces of one byte stop at every possible boundary, 5 cuts across fields, and the last size
    // delivers the frame at once.
    for (size_t piece : {size_t{1}, size_t{5}, frame.size()}) {
      const auto reader = framing.newRequestReader();
      FramedRequest got;
      std::vector<ReadStatus> statuses;
      for (size_t at = 0; at < frame.size(); at += piece) {
        reader->Append(frame.data() + at, std::min(piece, frame.size() - at));
        statuses.push_back(reader->Next(&got));
      }
      // A frame whose length no byte states ends at the silence behind it.
      reader->LineQuiet();
      statuses.push_back(reader->Next(&got));
      const size_t frames = std::count(statuses.begin(), statuses.end(), ReadStatus::Frame);
      ASSERT_EQ(frames, 1u) << framing.name << " request " << i << ", pieces of " << piece;
      // With one Frame counted above, this leaves no room for Dropped or Malformed among the other
      // statuses.
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ReadStatus::NeedMore),
                static_cast<std::ptrdiff_t>(statuses.size() - 1));
      EXPECT_EQ(got.unitId, sent.unitId);
      // A framing that does not carry the number must report 0 and not something left over.
      EXPECT_EQ(got.transactionId, framing.numbersTransactions ? sent.transactionId : 0);
      EXPECT_EQ(reader->LastFrame(), frame);
      Bytes again;
      AppendRequestPdu(got.request, &again);
      // Cutting off header and trailer leaves the PDU. Encoding the decoded request again and
      // comparing bytes covers every request type without a comparison for each.
      EXPECT_EQ(Bytes(frame.begin() + framing.headerBytes, frame.end() - framing.trailerBytes), again)
          << framing.name << " request " << i;
      EXPECT_EQ(reader->Pending(), 0u);
    }
  }
}

TEST_P(EachFraming, EveryAnswerTheServerEncodesReachesTheClientAsSent) {
  const Framing& framing = *GetParam();
  struct Exchange {
    Request request;
    Answer answer;
  };
  std::vector<uint16_t> many(kMaxReadCount);
  // 517 is 0x0205, so both bytes change from one register to the next and a shifted or swapped
  // word shows. The largest value, 124 * 517 = 64108, still fits 16 bits.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(i * 517);
  const std::vector<Exchange> exchanges = {
      {ReadHoldingRegisters{0, 1}, RegistersRead{{0x7FC0}}},
      {ReadHoldingRegisters{0, kMaxReadCount}, RegistersRead{many}},
      {WriteSingleRegister{273, 1}, SingleRegisterWritten{273, 1}},
      {WriteMultipleRegisters{200, {1, 2, 3, 4, 5}}, MultipleRegistersWritten{200, 5}},
      {ReadHoldingRegisters{23, 1}, ExceptionAnswer{3, 2}},
      {WriteSingleRegister{23, 1}, ExceptionAnswer{6, 11}},
      {WriteMultipleRegisters{1000, {1}}, ExceptionAnswer{16, 4}},
  };
  for (size_t i = 0; i < exchanges.size(); ++i) {
    // The answer reader is built from the same request the answer is encoded for, because it
    // accepts an answer only to that request.
    const FramedRequest request{static_cast<uint16_t>(40000 + i), 247, exchanges[i].request};
    const Bytes frame = framing.encodeAnswer(request, exchanges[i].answer);
    for (size_t piece : {size_t{1}, size_t{3}, frame.size()}) {
      const auto reader = framing.newAnswerReader(request);
      size_t at = 0;
      // Wanted() is asked again before each piece, since it can grow once the first bytes have
      // fixed the answer's size.
      while (reader->Wanted() > 0 && at < frame.size()) {
        const size_t n = std::min({piece, reader->Wanted(), frame.size() - at});
        reader->Feed(frame.data() + at, n);
        at += n;
      }
      const AnswerResult& result = reader->Result();
      ASSERT_EQ(result.kind, Kind::Answer) << framing.name << " exchange " << i << ": " << result.reason;
      // The reader must have asked for the frame to its last byte, trailer included, before
      // calling it an answer.
      EXPECT_EQ(at, frame.size());
      EXPECT_EQ(reader->Bytes(), frame);
      Bytes again;
      AppendAnswerPdu(result.answer, &again);
      EXPECT_EQ(Bytes(frame.begin() + framing.headerBytes, frame.end() - framing.trailerBytes), again)
          << framing.name << " exchange " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Framings, EachFraming, ::testing::Values(&MbapFraming(), &RtuFraming()),
                         [](const ::testing::TestParamInfo<const Framing*>& info) {
                           // The framing's name becomes the test's suffix, so it must be unique
                           // and hold only characters GoogleTest allows there; "mbap" and "rtu"
                           // do.
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace protocol
