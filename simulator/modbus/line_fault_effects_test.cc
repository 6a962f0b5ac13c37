// What the faults of an RTU line do to an answer's bytes.
#include "simulator/modbus/line_fault_effects.h"

#include <gtest/gtest.h>

#include <vector>

#include "controller_protocol/crc16.h"
#include "controller_protocol/register_map.h"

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

TEST(LineFaultEffects, EachFaultPutsItsBytesOnTheLine) {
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

}  // namespace
}  // namespace sim
