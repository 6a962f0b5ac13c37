#include "calvion/api/device_records.h"

#include <algorithm>

namespace calvion {
namespace {

// A segment's mode passes as its code: the library's codes are the map's.
#define CALVION_SAME_MODE(mode)                                                                \
  static_assert(static_cast<int32_t>(SegmentMode::mode) ==                                     \
                    static_cast<int32_t>(protocol::SegmentMode::mode),                         \
                #mode ": the library's mode code is not the map's");
CALVION_SAME_MODE(End)
CALVION_SAME_MODE(RampRate)
CALVION_SAME_MODE(RampTime)
CALVION_SAME_MODE(Dwell)
CALVION_SAME_MODE(Step)
CALVION_SAME_MODE(Call)
#undef CALVION_SAME_MODE

double RecordValue(float value) { return value; }
int32_t RecordValue(uint16_t value) { return value; }
int32_t RecordValue(int16_t value) { return value; }
// The record's field is signed: a count beyond its range reads as its
// largest value rather than as a negative time.
int32_t RecordValue(uint32_t value) {
  return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value);
}

template <class Value, class Field>
void Fill(Value value, bool read, Field* field, int32_t* flag) {
  if (!read) return;
  *field = RecordValue(value);
  *flag = 1;
}

}  // namespace

TemperatureTelemetry TelemetryOf(const protocol::LiveRecord& wire, const std::vector<uint16_t>& unread) {
  TemperatureTelemetry t{};
  const auto read = [&unread](uint16_t address) {
    return std::find(unread.begin(), unread.end(), address) == unread.end();
  };
  const bool position = wire.position_valid != 0;
  // Each line of the list that the record holds fills its field and flag,
  // which carry the register's name.
#define CALVION_FILL_MapFact(name, address)
#define CALVION_FILL_Shown(name, address)
#define CALVION_FILL_Telemetry(name, address) \
  Fill(wire.name, read(protocol::address), &t.name, &t.has_##name);
#define CALVION_FILL_Position(name, address) \
  Fill(wire.name, position && read(protocol::address), &t.name, &t.has_##name);
#define CALVION_FILL(name, address, use) CALVION_FILL_##use(name, address)
  PROTOCOL_LIVE_FIELDS(CALVION_FILL)
#undef CALVION_FILL
#undef CALVION_FILL_Position
#undef CALVION_FILL_Telemetry
#undef CALVION_FILL_Shown
#undef CALVION_FILL_MapFact
  return t;
}

protocol::Outcome PageOf(const TemperatureProgramCommand* commands, int32_t count, int32_t page,
                         int32_t cycleCount, int32_t isFirstPage, int32_t endType,
                         protocol::Page* out) {
  if (commands == nullptr) return protocol::Outcome::Refused("no segment records");
  *out = protocol::Page{};
  out->page = page;
  out->cycle_count = cycleCount;
  out->is_first_page = isFirstPage;
  out->end_type = endType;
  out->segment_count = count;
  for (int32_t i = 0; count <= protocol::kSlotsPerPage && i < count; ++i) {
    const TemperatureProgramCommand& c = commands[i];
    out->slots[i] = protocol::Segment{c.target, c.parameter, c.mode, c.event_output, c.call_program,
                                      c.call_cycles};
  }
  return protocol::Outcome::Done();
}

}  // namespace calvion
