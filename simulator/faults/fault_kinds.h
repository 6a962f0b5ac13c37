// The faults controller-sim can be given, one row each, and the one state
// they make together.  Every reader of faults derives from the table: the
// --fault text, the front panel's JSON and its buttons, the checks, the
// start-up options and the effect on the state.  A new process fault is a
// row here, its effect in the model (ControllerModel reads ActiveFaults)
// and a test.  Plain data and pure functions: any thread.
#ifndef SONDEX_SIMULATOR_FAULTS_FAULT_KINDS_H_
#define SONDEX_SIMULATOR_FAULTS_FAULT_KINDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sim {

enum class FaultKind {
  ReplyDelay,
  StopAnswering,
  DropAfter,
  Exception,
  SensorBreak,
  PhaseLoss,
  StuckOutput,
  BadCrc,
  Noise,
  LostByte,
  LateAnswer,
  Collision,
};

// Link faults hold for the whole server, unit faults for one unit.
enum class FaultScope { Link, Unit };

// What a fault takes besides on and off.
enum class FaultValue {
  None,         // nothing
  Integer,      // a whole number in [low, high]
  AddressCode,  // a register 0..65535 and a code in [low, high]; several registers at once
  Phase,        // 'a', 'b' or 'c'
};

struct FaultKindRow {
  FaultKind kind;
  const char* name;   // in --fault, the API's "kind" and the scheduled list
  FaultScope scope;
  FaultValue value;
  const char* field;  // the API's key of the value ("code" for AddressCode); "" for None
  const char* text;   // the value as --fault and the usage write it: "MS", "ADDRESS:CODE", "a|b|c"; "" for None
  int64_t low;        // Integer and AddressCode's code: the limits
  int64_t high;
  const char* state;  // its key in GET /api/faults
  const char* label;    // the panel's English button text
  const char* example;  // the value the panel offers first, as --fault writes it; "" for None and Phase
  // A fault of an RTU line's answers: it acts on RTU transports only, and
  // exists only while controller-sim serves one (simulator/modbus/line_fault_effects.h).
  bool rtuOnly;
};

inline constexpr FaultKindRow kFaultKinds[] = {
    {FaultKind::ReplyDelay, "reply-delay", FaultScope::Link, FaultValue::Integer, "ms", "MS", 0, 60000,
     "reply_delay_ms", "reply delay", "500", false},
    {FaultKind::StopAnswering, "stop-answering", FaultScope::Link, FaultValue::None, "", "", 0, 0,
     "stop_answering", "stop answering", "", false},
    {FaultKind::DropAfter, "drop-after", FaultScope::Link, FaultValue::Integer, "answers", "N", 1, 1000000000,
     "drop_after", "drop after N answers", "5", false},
    {FaultKind::Exception, "exception", FaultScope::Link, FaultValue::AddressCode, "code", "ADDRESS:CODE", 1, 255,
     "exceptions", "exception on register", "23:4", false},
    {FaultKind::SensorBreak, "sensor-break", FaultScope::Unit, FaultValue::None, "", "", 0, 0,
     "sensor_break", "sensor break", "", false},
    {FaultKind::PhaseLoss, "phase-loss", FaultScope::Unit, FaultValue::Phase, "phase", "a|b|c", 0, 0,
     "phase_loss", "phase loss", "", false},
    {FaultKind::StuckOutput, "stuck-output", FaultScope::Unit, FaultValue::None, "", "", 0, 0,
     "stuck_output", "stuck output", "", false},
    {FaultKind::BadCrc, "bad-crc", FaultScope::Link, FaultValue::None, "", "", 0, 0,
     "bad_crc", "bad CRC", "", true},
    {FaultKind::Noise, "noise", FaultScope::Link, FaultValue::Integer, "bytes", "N", 1, 64,
     "noise_bytes", "noise before the answer", "3", true},
    {FaultKind::LostByte, "lost-byte", FaultScope::Link, FaultValue::Integer, "byte", "N", 1, 256,
     "lost_byte", "lost byte N", "4", true},
    {FaultKind::LateAnswer, "late-answer", FaultScope::Link, FaultValue::Integer, "ms", "MS", 1, 60000,
     "late_answer_ms", "late answer", "1500", true},
    {FaultKind::Collision, "collision", FaultScope::Link, FaultValue::None, "", "", 0, 0,
     "collision", "two units answer", "", true},
};
constexpr std::size_t kFaultKindCount = sizeof kFaultKinds / sizeof kFaultKinds[0];
constexpr bool RowsInKindOrder() {
  for (std::size_t i = 0; i < kFaultKindCount; ++i) {
    if (static_cast<std::size_t>(kFaultKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(RowsInKindOrder(), "one row per kind, in the enum's order");

// The row of kind; every kind has one, in enum order.
constexpr const FaultKindRow& RowOf(FaultKind kind) { return kFaultKinds[static_cast<std::size_t>(kind)]; }
// The row named name, or null.
const FaultKindRow* FindFaultKind(const std::string& name);
// "reply-delay, stop-answering, ..., stuck-output": in table order, every
// name of the faults of every transport (the line faults, rtuOnly, left out).
std::string FaultKindNames();

// Setting or clearing one fault.
struct FaultChange {
  FaultKind kind = FaultKind::ReplyDelay;
  bool on = true;
  int unit = 0;          // Unit scope: the unit id
  int64_t value = 0;     // while on: Integer the number, AddressCode the code, Phase 'a'..'c'
  uint16_t address = 0;  // AddressCode: the register, also to clear it
};

// Returns "" when change is within its kind's limits, else one line saying
// what is wrong.  Whether the unit is served is for whoever knows the units.
std::string CheckFaultChange(const FaultChange& change);

// What is on in one scope (the link, or one unit).
struct ActiveFaults {
  // Per kind, its value while on (1 for a kind that takes none, the phase
  // letter, the number); 0 while off.  AddressCode kinds keep theirs below.
  std::array<int64_t, kFaultKindCount> values{};
  std::map<uint16_t, uint8_t> codes;  // the AddressCode kind: register -> code

  int64_t Value(FaultKind kind) const { return values[static_cast<std::size_t>(kind)]; }
  bool On(FaultKind kind) const { return Value(kind) != 0; }
  bool operator==(const ActiveFaults& other) const { return values == other.values && codes == other.codes; }
};

// Every fault at one instant.
struct FaultState {
  uint64_t generation = 0;             // one more with every change
  ActiveFaults link;
  std::map<int, ActiveFaults> units;   // only units that ever had a unit fault

  // The unit's faults; none for a unit not in units.
  ActiveFaults Unit(int unit) const;
};

// Applies a change that CheckFaultChange accepts to state (generation
// untouched).  Returns false when it left everything as it was.
bool ApplyFaultChange(const FaultChange& change, FaultState* state);

// A change that falls due at a simulated time.
struct ScheduledFault {
  double atSeconds = 0;  // simulated seconds since power-on
  FaultChange change;
};

// Parses one --fault value, UNIT:KIND[=VALUE]@SECONDS: UNIT a unit id for
// the unit faults and "*" for the link faults, KIND a name of the table with
// its value (VALUE "off" clears it, ADDRESS:off for AddressCode), SECONDS
// simulated seconds since power-on, 0 or more, decimals allowed.  Returns
// false with *error set to one line ("--fault: ..., got 'TEXT'").
bool ParseScheduledFault(const std::string& text, ScheduledFault* fault, std::string* error);

// Parses the value of kind that switches it on, as --fault and the start-up
// options write it ("500", "23:4", "b"), into change->value and
// change->address.  Returns false, changing nothing, when text is not
// within the kind's limits; the caller words the message.
bool ParseFaultValue(const std::string& text, FaultKind kind, FaultChange* change);

// A whole decimal number in [low, high], digits only (no sign, no spaces).
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_FAULTS_FAULT_KINDS_H_
