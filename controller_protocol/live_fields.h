// The live registers, listed once: the live block (0..30), auto/manual (273)
// and the fault code (2066).  The register codec, controller-sim's front
// panel and calvion's telemetry record all derive from this list, so a new
// live register is a line here, its row in register_map.h and the model's
// value for it.
//
// One line per register: X(name, address, use)
//   name     the register's name in kRegisters (register_map.h), checked at
//            compile time; also the LiveRecord member, the front panel's JSON
//            key and, for Telemetry and Position, the field of the library's
//            TemperatureTelemetry record (and its has_ flag)
//   address  its constant in register_map.h; the type is the map's
//   use      MapFact   what the map itself fixes (identity, version, page
//                      layout): served, neither shown nor sampled
//            Shown     served and shown on the front panel
//            Telemetry as Shown, and a field of the telemetry record
//            Position  as Telemetry, and part of the program position, which
//                      counts only while position_valid is 1
// In address order.
#ifndef SONDEX_CONTROLLER_PROTOCOL_LIVE_FIELDS_H_
#define SONDEX_CONTROLLER_PROTOCOL_LIVE_FIELDS_H_

#include <cstdint>

#include "controller_protocol/register_map.h"

#define PROTOCOL_LIVE_FIELDS(X)                        \
  X(identity, kRegIdentity, MapFact)                   \
  X(map_version, kRegMapVersion, MapFact)              \
  X(controller_type, kRegControllerType, Telemetry)    \
  X(page_count, kRegPageCount, MapFact)                \
  X(slots_per_page, kRegSlotsPerPage, MapFact)         \
  X(range_from, kRegRangeLow, Telemetry)               \
  X(range_to, kRegRangeHigh, Telemetry)                \
  X(position_valid, kRegPositionValid, Shown)          \
  X(pv, kRegPv, Telemetry)                             \
  X(pv2, kRegPv2, Telemetry)                           \
  X(sv, kRegSv, Telemetry)                             \
  X(sensor, kRegSensor, Telemetry)                     \
  X(op, kRegOp, Telemetry)                             \
  X(remaining_seconds, kRegRemainingSeconds, Position) \
  X(segment_index, kRegSegmentIndex, Position)         \
  X(current_page, kRegCurrentPage, Position)           \
  X(program_number, kRegProgramNumber, Position)       \
  X(status_register, kRegStatus, Telemetry)            \
  X(cycle, kRegCycle, Position)                        \
  X(phase_current_a, kRegPhaseCurrentA, Telemetry)     \
  X(phase_current_b, kRegPhaseCurrentB, Telemetry)     \
  X(phase_current_c, kRegPhaseCurrentC, Telemetry)     \
  X(auto_manual, kRegAutoManual, Telemetry)            \
  X(fault_code, kRegFaultCode, Telemetry)

namespace protocol {

enum class LiveUse : uint8_t { MapFact, Shown, Telemetry, Position };

namespace live_detail {

// The map's row for address; a row named "" when the map has none, which
// fails the name check below.
constexpr RegisterInfo RowAt(uint16_t address) {
  for (const RegisterInfo& info : kRegisters) {
    if (info.address == address) return info;
  }
  return RegisterInfo{address, RegType::U16, Access::ReadOnly, "-", ""};
}

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

template <RegType type>
struct ValueOf;
template <>
struct ValueOf<RegType::U16> { using type = uint16_t; };
template <>
struct ValueOf<RegType::I16> { using type = int16_t; };
template <>
struct ValueOf<RegType::U32> { using type = uint32_t; };
template <>
struct ValueOf<RegType::F32> { using type = float; };

}  // namespace live_detail

#define PROTOCOL_LIVE_CHECK(field, address, use)                                \
  static_assert(live_detail::SameName(live_detail::RowAt(address).name, #field), \
                #field ": not the name register_map.h gives its register");
PROTOCOL_LIVE_FIELDS(PROTOCOL_LIVE_CHECK)
#undef PROTOCOL_LIVE_CHECK

// Every live register at one instant, each as its register's type: what the
// wire holds, no clamping (NaN and infinities pass, 0xFFFF stays 65535).
struct LiveRecord {
#define PROTOCOL_LIVE_MEMBER(name, address, use) \
  live_detail::ValueOf<live_detail::RowAt(address).type>::type name = 0;
  PROTOCOL_LIVE_FIELDS(PROTOCOL_LIVE_MEMBER)
#undef PROTOCOL_LIVE_MEMBER
};

// One line of the list, for code that walks it.
struct LiveField {
  const char* name;
  uint16_t address;
  RegType type;
  LiveUse use;
};

// Calls visit(field, member) for every line of the list, in its order, with
// the LiveRecord member (const when record is).
template <class Record, class Visit>
void ForEachLiveField(Record& record, Visit&& visit) {
#define PROTOCOL_LIVE_VISIT(name, address, use) \
  visit(LiveField{#name, address, live_detail::RowAt(address).type, LiveUse::use}, record.name);
  PROTOCOL_LIVE_FIELDS(PROTOCOL_LIVE_VISIT)
#undef PROTOCOL_LIVE_VISIT
}

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_LIVE_FIELDS_H_
