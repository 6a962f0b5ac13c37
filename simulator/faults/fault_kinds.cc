/*
 * Turns fault text into changes, checks changes against the row table and folds them into a
 * FaultState. ParseScheduledFault splits the text, finds the row by name and leaves the value to
 * ParseFaultValue, while CheckFaultChange holds changes built elsewhere to the same limits.
 * ApplyFaultChange checks no ranges itself and relies on that having been done. The parsers write
 * their result only after the whole text has been accepted.
 */
#include "simulator/faults/fault_kinds.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "controller_protocol/register_map.h"

namespace sim {
namespace {

constexpr int64_t kMaxAddress = 65535;
constexpr int kMinUnit = protocol::kMinUnitId;
constexpr int kMaxUnit = protocol::kMaxUnitId;

std::string Range(int64_t low, int64_t high) { return std::to_string(low) + ".." + std::to_string(high); }

bool IsPhase(int64_t value) { return value == 'a' || value == 'b' || value == 'c'; }

bool ParseSeconds(const std::string& text, double* seconds) {
  // strtod would also take leading spaces, a sign, "inf" or "nan"; demanding a digit first rules
  // these out.
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it, so an old value would look like a
  // failure. "1e999" is refused this way, and "5s" by the check of end.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *seconds = parsed;
  return true;
}

}  // namespace

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // 18 digits always fit an int64_t.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The checks above leave 1 to 18 digits, so the conversion can neither fail nor overflow.
  // Leading zeros are accepted: "007" is 7.
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// The match is exact, including case. The pointer leads into the constant table, so the caller
// must not free it.
const FaultKindRow* FindFaultKind(const std::string& name) {
  for (const FaultKindRow& row : kFaultKinds) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string FaultKindNames() {
  std::string names;
  for (const FaultKindRow& row : kFaultKinds) {
    if (!row.rtuOnly) names += (names.empty() ? "" : ", ") + std::string(row.name);
  }
  return names;
}

std::string CheckFaultChange(const FaultChange& change) {
  const FaultKindRow& row = RowOf(change.kind);
  const std::string name = row.name;
  // Comes before the check of on, so a clear for unit 248 is refused as well.
  if (row.scope == FaultScope::Unit && (change.unit < kMinUnit || change.unit > kMaxUnit)) {
    return name + ": unit must be a unit id " + Range(kMinUnit, kMaxUnit) + ", got " +
           std::to_string(change.unit);
  }
  // A clear uses no value, so whatever value still holds is not checked.
  if (!change.on) return "";
  switch (row.value) {
    case FaultValue::Integer:
    case FaultValue::AddressCode:
      if (change.value < row.low || change.value > row.high) {
        return name + ": " + row.field + " must be " + Range(row.low, row.high) + ", got " +
               std::to_string(change.value);
      }
      break;
    case FaultValue::Phase:
      if (!IsPhase(change.value)) return name + ": " + row.field + " must be a, b or c";
      break;
    case FaultValue::None:
      break;
  }
  return "";
}

// Returns a copy, and a lookup of an unknown unit adds no entry to units.
ActiveFaults FaultState::Unit(int unit) const {
  auto found = units.find(unit);
  return found == units.end() ? ActiveFaults{} : found->second;
}

bool ApplyFaultChange(const FaultChange& change, FaultState* state) {
  const FaultKindRow& row = RowOf(change.kind);
  // The change is made on a copy and stored only if it differs. Clearing a fault on a unit that
  // never had one therefore creates no entry for it.
  ActiveFaults faults = row.scope == FaultScope::Link ? state->link : state->Unit(change.unit);
  const ActiveFaults before = faults;
  if (row.value == FaultValue::AddressCode) {
    if (change.on) {
      faults.codes[change.address] = static_cast<uint8_t>(change.value);
    } else {
      faults.codes.erase(change.address);
    }
  } else {
    // Stores 0 for off, 1 for a kind without a value, else the value itself. A reply-delay of 0 is
    // thus the same as off, and setting it when none is active counts as no change.
    faults.values[static_cast<std::size_t>(change.kind)] =
        !change.on ? 0 : row.value == FaultValue::None ? 1 : change.value;
  }
  if (faults == before) return false;
  if (row.scope == FaultScope::Link) {
    state->link = faults;
  } else {
    state->units[change.unit] = faults;
  }
  return true;
}

bool ParseFaultValue(const std::string& text, FaultKind kind, FaultChange* change) {
  const FaultKindRow& row = RowOf(kind);
  int64_t number = 0;
  switch (row.value) {
    case FaultValue::Integer:
      if (!ParseInteger(text, row.low, row.high, &number)) return false;
      change->value = number;
      return true;
    case FaultValue::AddressCode: {
      // "23:4" gives register 23 and code 4. A second colon would land in the code part and fail
      // its digits-only check.
      const std::size_t colon = text.find(':');
      int64_t address = 0;
      if (colon == std::string::npos || !ParseInteger(text.substr(0, colon), 0, kMaxAddress, &address) ||
          !ParseInteger(text.substr(colon + 1), row.low, row.high, &number)) {
        return false;
      }
      change->address = static_cast<uint16_t>(address);
      change->value = number;
      return true;
    }
    case FaultValue::Phase:
      if (text.size() != 1 || !IsPhase(text[0])) return false;
      change->value = text[0];
      return true;
    // A kind without a value has no text that switches it on, so any text is refused.
    case FaultValue::None:
      break;
  }
  return false;
}

bool ParseScheduledFault(const std::string& text, ScheduledFault* fault, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "--fault: " + why + ", got '" + text + "'";
    return false;
  };
  // Splits at the first colon and the last '@', because an exception value has a colon of its own:
  // "*:exception=23:4@100" gives "*", "exception=23:4" and "100".
  const std::size_t colon = text.find(':');
  const std::size_t at = text.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) {
    return fail("expected UNIT:KIND[=VALUE]@SECONDS");
  }
  const std::string unitText = text.substr(0, colon);
  const std::string kindAndValue = text.substr(colon + 1, at - colon - 1);
  const std::string secondsText = text.substr(at + 1);

  ScheduledFault parsed;
  FaultChange& change = parsed.change;
  const std::size_t equals = kindAndValue.find('=');
  // Without '=' the position is npos, and substr then takes the whole text as the name.
  const std::string kindName = kindAndValue.substr(0, equals);
  const bool hasValue = equals != std::string::npos;
  const std::string value = hasValue ? kindAndValue.substr(equals + 1) : "";
  const FaultKindRow* row = FindFaultKind(kindName);
  if (row == nullptr) return fail("unknown fault '" + kindName + "' (" + FaultKindNames() + ")");
  change.kind = row->kind;
  const std::string name = row->name;

  if (row->scope == FaultScope::Unit) {
    int64_t unit = 0;
    if (!ParseInteger(unitText, kMinUnit, kMaxUnit, &unit)) {
      return fail(name + " needs a unit id " + Range(kMinUnit, kMaxUnit) + " before the colon");
    }
    change.unit = static_cast<int>(unit);
  } else if (unitText != "*") {
    return fail(name + " is a link fault: write '*' for the unit");
  }

  // Covers a plain "=off". AddressCode sets it again below, since its off stands after the
  // register.
  change.on = !(hasValue && value == "off");
  switch (row->value) {
    case FaultValue::Integer:
      if (!hasValue) return fail(name + " needs =" + row->text + " or =off");
      if (change.on && !ParseFaultValue(value, change.kind, &change)) {
        return fail(name + ": " + row->text + " must be " + Range(row->low, row->high));
      }
      break;
    case FaultValue::AddressCode: {
      const std::size_t split = value.find(':');
      if (!hasValue || split == std::string::npos) return fail(name + " needs =ADDRESS:CODE or =ADDRESS:off");
      int64_t address = 0;
      if (!ParseInteger(value.substr(0, split), 0, kMaxAddress, &address)) {
        return fail(name + ": ADDRESS must be " + Range(0, kMaxAddress));
      }
      const std::string code = value.substr(split + 1);
      // "23:off" clears register 23, while "23:4" sets it.
      change.on = code != "off";
      if (change.on && !ParseFaultValue(value, change.kind, &change)) {
        return fail(name + ": CODE must be " + Range(row->low, row->high) + " or off");
      }
      // ParseFaultValue is skipped for off, so the address has to be stored here for the clear to
      // find its register.
      change.address = static_cast<uint16_t>(address);
      break;
    }
    case FaultValue::Phase:
      if (!hasValue) return fail(name + " needs =a, =b, =c or =off");
      if (change.on && !ParseFaultValue(value, change.kind, &change)) {
        return fail(name + ": the phase is a, b or c");
      }
      break;
    case FaultValue::None:
      // "=off" is the one value accepted; even "=on" is refused, as leaving the value out already
      // means on.
      if (hasValue && change.on) return fail(name + " takes no value but =off");
      break;
  }

  if (!ParseSeconds(secondsText, &parsed.atSeconds)) {
    return fail("SECONDS after '@' must be simulated seconds, 0 or more");
  }
  *fault = parsed;
  return true;
}

}  // namespace sim
