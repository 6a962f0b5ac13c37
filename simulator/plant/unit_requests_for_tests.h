// What a client's requests hold and do to a plant's units, for the plant's
// tests and the request handler's: the words of a page load and of a
// command as a client writes them, and reads and writes of a unit's
// registers as the handler makes them (ControllerUnit::Read, Plant::Write),
// without a frame around them.
#ifndef SONDEX_SIMULATOR_PLANT_UNIT_REQUESTS_FOR_TESTS_H_
#define SONDEX_SIMULATOR_PLANT_UNIT_REQUESTS_FOR_TESTS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "controller_protocol/register_codec.h"
#include "simulator/plant/plant.h"
#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace testrequests {

using Words = std::vector<uint16_t>;

// Header and slots of a page as a client writes them into the buffer, load
// register set: the codec's encoding of a page load.
inline Words PageWords(const std::vector<TemperatureProgramCommand>& segments, uint16_t page,
                       uint16_t cycles, uint16_t first, uint16_t endType) {
  return protocol::EncodePageLoad(testpages::PageOf(segments, page, cycles, first, endType));
}

// Registers 200..204 of a command, word by word as the map lays them out.
inline Words Command(uint16_t page, uint16_t mode, float setPoint, protocol::CommandCode code) {
  Words w(5);
  w[0] = page;
  w[1] = mode;
  protocol::PackF32(setPoint, &w[2]);
  w[4] = static_cast<uint16_t>(code);
  return w;
}

// A read of one register and of one float, as a fixture's ReadOk returned
// them: a read that failed (and already failed the test) gives a value no
// register of the map holds, so that the comparison after it fails too.
inline uint16_t WordOf(const Words& read) { return read.size() == 1 ? read[0] : 0xDEAD; }
inline float FloatOf(const Words& read) {
  return read.size() == 2 ? protocol::UnpackF32(read.data()) : -1.0f;
}

// Reads and writes of the units of one plant, which must outlive it.
class UnitRequests {
 public:
  explicit UnitRequests(Plant* plant) : plant_(plant) {}

  // The registers of a read the unit answers; empty, and a test failure,
  // when it refuses the read or the plant does not serve the unit.
  Words ReadOk(uint16_t start, uint16_t count, uint8_t unitId, ConnectionId connection = 1) const {
    const ControllerUnit* unit = plant_->Find(unitId);
    Words words;
    if (unit == nullptr) {
      ADD_FAILURE() << "unit " << int(unitId) << " is not served";
      return words;
    }
    const ExceptionCode refused = unit->Read(start, count, connection, &words);
    EXPECT_EQ(refused, 0) << "read " << start << "+" << count << " of unit " << int(unitId);
    if (refused != 0) words.clear();
    return words;
  }

  // 0 when the write took effect, else the exception it is refused with.
  ExceptionCode Write(uint16_t start, const Words& values, uint8_t unitId, ConnectionId connection = 1) {
    ControllerUnit* unit = plant_->Find(unitId);
    if (unit == nullptr) {
      ADD_FAILURE() << "unit " << int(unitId) << " is not served";
      return 0xFF;
    }
    return plant_->Write(unit, start, values, connection);
  }

 private:
  Plant* plant_;
};

}  // namespace testrequests
}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_UNIT_REQUESTS_FOR_TESTS_H_
