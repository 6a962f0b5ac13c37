// The controller's Modbus register map: what calvion.dll reads and writes and
// what controller-sim serves.  docs/register-map.md describes the same map for
// people; register_map_test.cc fails when the two disagree.
//
// Everything is a holding register (read with function 3, written with 6 or
// 16).  Addresses here are the 0-based protocol addresses that go on the
// wire; in 1-based "4xxxx" numbering a register is address + 40001.  Values
// wider than 16 bits take two registers, high word first; each register is
// big-endian on the wire, as Modbus sends every register.
//
// Plain constants and small pack/unpack helpers: no I/O.
#ifndef SONDEX_CONTROLLER_PROTOCOL_REGISTER_MAP_H_
#define SONDEX_CONTROLLER_PROTOCOL_REGISTER_MAP_H_

#include <cstdint>
#include <cstring>

namespace protocol {

// ---------------------------------------------------------------------------
// Value types and the two-register encodings.

enum class RegType : uint8_t {
  U16,  // unsigned 16-bit
  I16,  // signed 16-bit, two's complement
  U32,  // unsigned 32-bit, two registers, high word first
  F32,  // IEEE-754 binary32, two registers, high word first
};

enum class Access : uint8_t { ReadOnly, ReadWrite };

constexpr int WordsOf(RegType type) {
  return type == RegType::U32 || type == RegType::F32 ? 2 : 1;
}

inline void PackU32(uint32_t value, uint16_t* words) {
  words[0] = static_cast<uint16_t>(value >> 16);
  words[1] = static_cast<uint16_t>(value & 0xFFFFu);
}

inline uint32_t UnpackU32(const uint16_t* words) {
  return (static_cast<uint32_t>(words[0]) << 16) | words[1];
}

inline void PackF32(float value, uint16_t* words) {
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value, "float must be binary32");
  std::memcpy(&bits, &value, sizeof bits);
  PackU32(bits, words);
}

inline float UnpackF32(const uint16_t* words) {
  const uint32_t bits = UnpackU32(words);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint16_t PackI16(int16_t value) { return static_cast<uint16_t>(value); }
inline int16_t UnpackI16(uint16_t word) { return static_cast<int16_t>(word); }

// ---------------------------------------------------------------------------
// Protocol limits (Modbus application protocol v1.1b3).

constexpr int kMaxReadCount = 125;   // function 3
constexpr int kMaxWriteCount = 123;  // function 16
constexpr int kMaxPduBytes = 253;
constexpr int kMaxMbapLength = kMaxPduBytes + 1;  // unit id + PDU
constexpr uint8_t kBroadcastUnitId = 255;  // a one-unit controller answers it as its own id
constexpr uint8_t kMinUnitId = 1;
constexpr uint8_t kMaxUnitId = 247;

constexpr uint8_t kFnReadHoldingRegisters = 3;
constexpr uint8_t kFnWriteSingleRegister = 6;
constexpr uint8_t kFnWriteMultipleRegisters = 16;

constexpr uint8_t kExIllegalFunction = 1;
constexpr uint8_t kExIllegalDataAddress = 2;
constexpr uint8_t kExIllegalDataValue = 3;
constexpr uint8_t kExServerDeviceFailure = 4;
constexpr uint8_t kExGatewayTargetFailed = 0x0B;  // a unit id the gateway does not serve

// ---------------------------------------------------------------------------
// Identity and live values: 0..30.  One read of this block, one of 273 and
// one of 2066 fill a whole telemetry record.

constexpr uint16_t kIdentityCode = 0x4356;  // what register 0 always holds
constexpr uint16_t kMapVersion = 1;

constexpr uint16_t kRegIdentity = 0;
constexpr uint16_t kRegMapVersion = 1;
constexpr uint16_t kRegControllerType = 2;
constexpr uint16_t kRegPageCount = 3;
constexpr uint16_t kRegSlotsPerPage = 4;
constexpr uint16_t kRegRangeLow = 5;
constexpr uint16_t kRegRangeHigh = 6;
constexpr uint16_t kRegPositionValid = 7;
constexpr uint16_t kRegPv = 8;
constexpr uint16_t kRegPv2 = 10;
constexpr uint16_t kRegSv = 12;
constexpr uint16_t kRegSensor = 14;
constexpr uint16_t kRegOp = 16;
constexpr uint16_t kRegRemainingSeconds = 18;
constexpr uint16_t kRegSegmentIndex = 20;
constexpr uint16_t kRegCurrentPage = 21;
constexpr uint16_t kRegProgramNumber = 22;
constexpr uint16_t kRegStatus = 23;
constexpr uint16_t kRegCycle = 24;
constexpr uint16_t kRegPhaseCurrentA = 25;
constexpr uint16_t kRegPhaseCurrentB = 27;
constexpr uint16_t kRegPhaseCurrentC = 29;
constexpr uint16_t kLiveBlockStart = kRegIdentity;
constexpr uint16_t kLiveBlockCount = 31;

constexpr uint16_t kRegAutoManual = 273;
constexpr uint16_t kRegFaultCode = 2066;

// Bits of the status register (23).
constexpr uint16_t kStatusRunning = 1u << 0;
constexpr uint16_t kStatusHolding = 1u << 1;
constexpr uint16_t kStatusProgramEnded = 1u << 2;
constexpr uint16_t kStatusEventOutput = 1u << 3;
constexpr uint16_t kStatusFault = 1u << 4;

// Values of the fault code register (2066).
constexpr uint16_t kFaultNone = 0;
constexpr uint16_t kFaultSensorBreak = 1;
constexpr uint16_t kFaultProgramNesting = 2;

// ---------------------------------------------------------------------------
// Commands: 200..206.  A write that sets the command register runs the
// command once every register of that request is stored, with the arguments
// the registers then hold.  A command the controller refuses undoes the
// whole request and answers exception 3.

constexpr uint16_t kRegCmdProgram = 200;   // StartProgram: page 1..10
constexpr uint16_t kRegCmdAutoMode = 201;  // SetPoint, StartProgram: 1 automatic, 0 manual
constexpr uint16_t kRegCmdSetPoint = 202;  // SetPoint: ℃, F32
constexpr uint16_t kRegCommand = 204;      // write a CommandCode; reads the last one run
constexpr uint16_t kRegCommandCount = 205; // commands run since power-on, wraps at 65536
constexpr uint16_t kRegLoadedPages = 206;  // bit p-1: page p is loaded (first slot not End)
constexpr uint16_t kCommandBlockStart = kRegCmdProgram;
constexpr uint16_t kCommandBlockCount = 7;

enum class CommandCode : uint16_t {
  None = 0,  // stores the arguments, runs nothing
  SetPoint = 1,
  StartProgram = 2,
  StopProgram = 3,
  ClearAllPages = 4,
};

// ---------------------------------------------------------------------------
// Program pages.  A page is a header and 16 segment slots.  A client writes
// a page into the page buffer (1000..1117, one per connection) and loads it
// with the buffer's load register; program memory (3000 + 128 * (page - 1))
// shows each page read-only, laid out as the buffer.

constexpr int kPageCount = 10;
constexpr int kSlotsPerPage = 16;

// Page header, relative to the page's first register.
constexpr uint16_t kPageNumber = 0;     // 1..10; in program memory, the page itself
constexpr uint16_t kPageCycles = 1;     // 1..9999
constexpr uint16_t kPageFirst = 2;      // 1: the program's first page, else 0
constexpr uint16_t kPageEndType = 3;    // 0 hold, 1 reset, 2 stop
constexpr uint16_t kPageSegments = 4;   // segments loaded, 1..16 (0: never loaded)
constexpr uint16_t kPageLoad = 5;       // buffer: write 1 to load; reads 0
constexpr uint16_t kPageHeaderWords = 6;

// Segment slot, relative to the slot's first register.  The rate register
// is the parameter's first word; the event output sits at rate + 4, and a
// Call segment puts its page at rate + 3 and its cycles at rate + 4.
constexpr uint16_t kSegTarget = 0;     // F32, ℃
constexpr uint16_t kSegParameter = 2;  // F32: ℃/min (RampRate) or ms (RampTime, Dwell); the rate register
constexpr uint16_t kSegMode = 4;       // SegmentMode code 0..5
constexpr uint16_t kSegCallPage = 5;   // Call: page 1..10; otherwise 0
constexpr uint16_t kSegEventOrCycles = 6;  // Call: cycles 1..9999; otherwise event output 0/1
constexpr uint16_t kSegmentWords = 7;

// Codes of a slot's mode register.
enum class SegmentMode : int32_t {
  End = 0,
  RampRate = 1,
  RampTime = 2,
  Dwell = 3,
  Step = 4,
  Call = 5,
};

constexpr uint16_t kPageWords = kPageHeaderWords + kSlotsPerPage * kSegmentWords;  // 118

constexpr uint16_t kRegPageBuffer = 1000;
constexpr uint16_t kRegProgramMemory = 3000;
constexpr uint16_t kProgramMemoryStride = 128;

static_assert(kSegParameter + 4 == kSegEventOrCycles, "event output at rate + 4");
static_assert(kSegParameter + 3 == kSegCallPage, "call page at rate + 3");
static_assert(kPageWords <= kMaxWriteCount, "a whole page goes in one write");
static_assert(kPageWords <= kMaxReadCount, "a whole page comes back in one read");
static_assert(kPageWords <= kProgramMemoryStride, "pages must not overlap");
static_assert(kLiveBlockCount <= kMaxReadCount, "the live block is one read");

constexpr uint16_t SlotAddress(uint16_t pageStart, int slot) {
  return static_cast<uint16_t>(pageStart + kPageHeaderWords + slot * kSegmentWords);
}

// page is 1-based.
constexpr uint16_t ProgramMemoryPage(int page) {
  return static_cast<uint16_t>(kRegProgramMemory + (page - 1) * kProgramMemoryStride);
}

// ---------------------------------------------------------------------------
// Every fixed register, in address order: the table the document mirrors
// and the server serves from.  Page header and segment fields are listed
// with their offsets in kPageFields and kSegmentFields.

struct RegisterInfo {
  uint16_t address;
  RegType type;
  Access access;
  const char* unit;  // "-" when the value has none
  const char* name;
};

constexpr RegisterInfo kRegisters[] = {
    {kRegIdentity, RegType::U16, Access::ReadOnly, "-", "identity"},
    {kRegMapVersion, RegType::U16, Access::ReadOnly, "-", "map_version"},
    {kRegControllerType, RegType::U16, Access::ReadOnly, "-", "controller_type"},
    {kRegPageCount, RegType::U16, Access::ReadOnly, "-", "page_count"},
    {kRegSlotsPerPage, RegType::U16, Access::ReadOnly, "-", "slots_per_page"},
    {kRegRangeLow, RegType::I16, Access::ReadOnly, "℃", "range_from"},
    {kRegRangeHigh, RegType::I16, Access::ReadOnly, "℃", "range_to"},
    {kRegPositionValid, RegType::U16, Access::ReadOnly, "-", "position_valid"},
    {kRegPv, RegType::F32, Access::ReadOnly, "℃", "pv"},
    {kRegPv2, RegType::F32, Access::ReadOnly, "℃", "pv2"},
    {kRegSv, RegType::F32, Access::ReadOnly, "℃", "sv"},
    {kRegSensor, RegType::F32, Access::ReadOnly, "℃", "sensor"},
    {kRegOp, RegType::F32, Access::ReadOnly, "%", "op"},
    {kRegRemainingSeconds, RegType::U32, Access::ReadOnly, "s", "remaining_seconds"},
    {kRegSegmentIndex, RegType::U16, Access::ReadOnly, "-", "segment_index"},
    {kRegCurrentPage, RegType::U16, Access::ReadOnly, "-", "current_page"},
    {kRegProgramNumber, RegType::U16, Access::ReadOnly, "-", "program_number"},
    {kRegStatus, RegType::U16, Access::ReadOnly, "-", "status_register"},
    {kRegCycle, RegType::U16, Access::ReadOnly, "-", "cycle"},
    {kRegPhaseCurrentA, RegType::F32, Access::ReadOnly, "A", "phase_current_a"},
    {kRegPhaseCurrentB, RegType::F32, Access::ReadOnly, "A", "phase_current_b"},
    {kRegPhaseCurrentC, RegType::F32, Access::ReadOnly, "A", "phase_current_c"},
    {kRegCmdProgram, RegType::U16, Access::ReadWrite, "-", "cmd_program"},
    {kRegCmdAutoMode, RegType::U16, Access::ReadWrite, "-", "cmd_auto_mode"},
    {kRegCmdSetPoint, RegType::F32, Access::ReadWrite, "℃", "cmd_set_point"},
    {kRegCommand, RegType::U16, Access::ReadWrite, "-", "command"},
    {kRegCommandCount, RegType::U16, Access::ReadOnly, "-", "command_count"},
    {kRegLoadedPages, RegType::U16, Access::ReadOnly, "-", "loaded_pages"},
    {kRegAutoManual, RegType::U16, Access::ReadWrite, "-", "auto_manual"},
    {kRegFaultCode, RegType::U16, Access::ReadOnly, "-", "fault_code"},
};

struct FieldInfo {
  uint16_t offset;
  RegType type;
  const char* unit;
  const char* name;
};

constexpr FieldInfo kPageFields[] = {
    {kPageNumber, RegType::U16, "-", "page"},
    {kPageCycles, RegType::U16, "-", "cycle_count"},
    {kPageFirst, RegType::U16, "-", "is_first_page"},
    {kPageEndType, RegType::U16, "-", "end_type"},
    {kPageSegments, RegType::U16, "-", "segment_count"},
    {kPageLoad, RegType::U16, "-", "load"},
};

constexpr FieldInfo kSegmentFields[] = {
    {kSegTarget, RegType::F32, "℃", "target"},
    {kSegParameter, RegType::F32, "℃/min or ms", "parameter"},
    {kSegMode, RegType::U16, "-", "mode"},
    {kSegCallPage, RegType::U16, "-", "call_program"},
    {kSegEventOrCycles, RegType::U16, "-", "event_output / call_cycles"},
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_REGISTER_MAP_H_
