// The line faults on an answer's bytes, and the service's routing on an RTU
// bus (no gateway: silence for others, unit 0 a broadcast write).
#include "simulator/modbus/line_faults.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "controller_protocol/crc16.h"
#include "controller_protocol/register_map.h"
#include "simulator/modbus/request_handler.h"

namespace sim {
namespace {

namespace pm = protocol;
using Bytes = std::vector<uint8_t>;

ActiveFaults With(std::initializer_list<std::pair<FaultKind, int64_t>> faults) {
  ActiveFaults link;
  for (const auto& [kind, value] : faults) link.values[static_cast<size_t>(kind)] = value;
  return link;
}

// 01 03 02 00 2A + CRC: one register read back, 42.
Bytes Answer() {
  Bytes frame = {0x01, 0x03, 0x02, 0x00, 0x2A};
  pm::AppendCrc16(&frame);
  return frame;
}

TEST(LineFaults, EachFaultPutsItsBytesOnTheLine) {
  const Bytes answer = Answer();
  Bytes badCrc = answer;
  badCrc[5] = static_cast<uint8_t>(~badCrc[5]);
  badCrc[6] = static_cast<uint8_t>(~badCrc[6]);
  Bytes noisy = {0xFF, 0xFF, 0xFF};
  noisy.insert(noisy.end(), answer.begin(), answer.end());
  // Unit 2's exception 04 to function 3, ANDed over the answer's first 5 bytes.
  Bytes second = {0x02, 0x83, 0x04};
  pm::AppendCrc16(&second);
  Bytes mixed = answer;
  for (size_t i = 0; i < second.size(); ++i) mixed[i] &= second[i];
  struct Case {
    const char* what;
    ActiveFaults link;
    Bytes expected;
  } cases[] = {
      {"none", With({}), answer},
      {"bad-crc", With({{FaultKind::BadCrc, 1}}), badCrc},
      {"noise 3", With({{FaultKind::Noise, 3}}), noisy},
      {"lost byte 1", With({{FaultKind::LostByte, 1}}), Bytes(answer.begin() + 1, answer.end())},
      {"lost byte 4", With({{FaultKind::LostByte, 4}}), {0x01, 0x03, 0x02, 0x2A, answer[5], answer[6]}},
      {"lost byte beyond the end", With({{FaultKind::LostByte, 200}}), Bytes(answer.begin(), answer.end() - 1)},
      {"collision", With({{FaultKind::Collision, 1}}), mixed},
      {"noise and lost byte", With({{FaultKind::Noise, 1}, {FaultKind::LostByte, 1}}),
       [&] {
         Bytes b = {0xFF};
         b.insert(b.end(), answer.begin() + 1, answer.end());
         return b;
       }()},
      // Late answers and MBAP's faults leave the bytes alone.
      {"late-answer", With({{FaultKind::LateAnswer, 500}, {FaultKind::ReplyDelay, 10}}), answer},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, LineAnswerBytes(answer, c.link)) << c.what;
  // Whatever the faults did, the CRC no longer holds.
  for (size_t i = 1; i < std::size(cases); ++i) {
    if (cases[i].expected == answer) continue;
    EXPECT_FALSE(pm::EndsWithValidCrc16(cases[i].expected.data(), cases[i].expected.size())) << cases[i].what;
  }
}

// A plant of units 1, 3, 5 on a bus.
class Bus : public ::testing::Test {
 protected:
  Bus() : plant_({1, 3, 5}, 0, nullptr), faults_(-1, nullptr), handler_(&plant_, &faults_) {}

  ServiceResult Handle(uint8_t unit, const pm::Request& request) {
    return handler_.Handle(unit, request, 1, Routing::Bus);
  }
  uint16_t AutoManual(uint8_t unit) {
    std::vector<uint16_t> words;
    EXPECT_EQ(0, plant_.Find(unit)->Read(pm::kRegAutoManual, 1, 1, &words));
    return words.at(0);
  }

  Plant plant_;
  Faults faults_;
  RequestHandler handler_;
};

TEST_F(Bus, OnlyAServedUnitAnswersOthersAnd255GetSilence) {
  const pm::Request read = pm::ReadHoldingRegisters{pm::kRegIdentity, 1};
  for (uint8_t unit : {1, 3, 5}) {
    const ServiceResult result = Handle(unit, read);
    ASSERT_TRUE(result) << int(unit);
    EXPECT_TRUE(std::holds_alternative<pm::RegistersRead>(*result)) << int(unit);
  }
  for (uint8_t unit : {2, 4, 247, 255}) EXPECT_FALSE(Handle(unit, read)) << int(unit);
  // An exception is the addressed unit's own answer.
  const ServiceResult refused = Handle(3, pm::WriteSingleRegister{pm::kRegIdentity, 1});
  ASSERT_TRUE(refused);
  EXPECT_EQ(pm::kExIllegalDataAddress, std::get<pm::ExceptionAnswer>(*refused).code);
}

TEST_F(Bus, ABroadcastWriteRunsOnEveryUnitAndNothingAnswers) {
  for (uint8_t unit : {1, 3, 5}) ASSERT_EQ(1, AutoManual(unit));
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteSingleRegister{pm::kRegAutoManual, 0}));
  for (uint8_t unit : {1, 3, 5}) EXPECT_EQ(0, AutoManual(unit)) << int(unit);
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteMultipleRegisters{pm::kRegAutoManual, {1}}));
  for (uint8_t unit : {1, 3, 5}) EXPECT_EQ(1, AutoManual(unit)) << int(unit);
  // A read to unit 0 is silence, and so is a refused broadcast write.
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::ReadHoldingRegisters{pm::kRegIdentity, 1}));
  EXPECT_FALSE(Handle(kRtuBroadcastUnitId, pm::WriteSingleRegister{pm::kRegIdentity, 1}));
}

}  // namespace
}  // namespace sim
