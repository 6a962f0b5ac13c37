/*
 * Turns the simulator's records into the JSON the front panel's API serves, and reads a posted
 * fault change back into a record. Unit, page, trend and traffic records are copied field by
 * field, while the fault functions are driven by the rows of sim::kFaultKinds: a row's scope,
 * value and field decide which keys a kind has and how its value is written. The reader and the
 * writer of a change follow the same rows, so a new value type has to be handled in both. No state
 * is kept between calls.
 */
#include "simulator/panel/panel_json.h"

#include <string>

#include "controller_protocol/register_map.h"
#include "simulator/memory/page_json.h"

namespace panel {

using nlohmann::json;

json UnitJson(const sim::UnitSnapshot& u) {
  json out{{"unit", u.unit},
           {"time_s", u.timeSeconds},
           {"command_count", u.commandCount},
           {"loaded_pages", u.loadedPages},
           {"mode", u.mode}};
  // Every live register the panel shows, under its name in the map; a float
  // widens to the double a client narrows back to the register's value.
  protocol::ForEachLiveField(u.live, [&out](const protocol::LiveField& field, auto value) {
    // The generic lambda gets each value in its own C++ type, so integers stay integers in the
    // JSON and only floats widen.
    if (field.use != protocol::LiveUse::MapFact) out[field.name] = value;
  });
  return out;
}

json PagesJson(const sim::UnitPages& unitPages) {
  // Starting from array() matters when there are no pages: a default json is null, and the client
  // would get null instead of [].
  json pages = json::array();
  for (const protocol::Page& page : unitPages.pages) pages.push_back(json(sim::PageJson(page)));
  return json{{"unit", unitPages.unit}, {"pages", std::move(pages)}};
}

json TrendJson(int unit, const std::vector<sim::TrendPoint>& points) {
  json rows = json::array();
  for (const sim::TrendPoint& p : points) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // each point is an object and not an array of arrays.
    rows.push_back({{"t", p.t},
                    {"pv", p.pv},
                    {"sv", p.sv},
                    {"op", p.op},
                    {"page", p.page},
                    {"segment", p.segment},
                    {"mode", p.mode},
                    {"running", p.running}});
  }
  return json{{"unit", unit}, {"points", std::move(rows)}};
}

json TrafficJson(const std::vector<sim::ClientSnapshot>& clients,
                 const std::vector<std::shared_ptr<const sim::FrameRecord>>& frames) {
  json clientRows = json::array();
  for (const sim::ClientSnapshot& c : clients) {
    clientRows.push_back({{"peer", c.peer},
                          {"requests", c.requests},
                          {"exceptions", c.exceptions},
                          {"last_request", c.lastRequest},
                          {"last_request_ms", c.lastRequestMs}});
  }
  json frameRows = json::array();
  // The pointers are dereferenced without a test, so the caller must not pass a null one.
  for (const auto& f : frames) {
    // Any direction other than Request and Answer comes out as "dropped", so a new enumerator
    // needs its own case here.
    frameRows.push_back({{"time_ms", f->timeMs},
                         {"direction", f->direction == sim::FrameDirection::Request  ? "request"
                                       : f->direction == sim::FrameDirection::Answer ? "answer"
                                                                                : "dropped"},
                         {"peer", f->peer},
                         {"unit", f->unit},
                         {"hex", f->hex}});
    // Every frame controller-sim logs names its transport; a dropped one
    // says why.
    if (!f->transport.empty()) frameRows.back()["transport"] = f->transport;
    // "reason" is present on dropped frames only, even if empty, whereas "transport" is left out
    // when empty; a client has to test for both keys.
    if (f->direction == sim::FrameDirection::Dropped) frameRows.back()["reason"] = f->reason;
  }
  return json{{"clients", std::move(clientRows)}, {"frames", std::move(frameRows)}};
}

namespace {

const char* ScopeName(sim::FaultScope scope) { return scope == sim::FaultScope::Link ? "link" : "unit"; }

const char* ValueName(sim::FaultValue value) {
  switch (value) {
    case sim::FaultValue::None: return "none";
    case sim::FaultValue::Integer: return "integer";
    case sim::FaultValue::AddressCode: return "address:code";
    case sim::FaultValue::Phase: return "a|b|c";
  }
  // Reached only by a value outside the enumerators. Without a default label, a compiler can warn
  // when a new enumerator has no case.
  return "none";
}

// One fault of faults as GET /api/faults shows it under its row's key.
json StateJson(const sim::FaultKindRow& row, const sim::ActiveFaults& faults) {
  // The JSON type depends on the row: an on/off state for None, a number for Integer, a letter or
  // null for Phase, and a list for AddressCode.
  switch (row.value) {
    case sim::FaultValue::None:
      return faults.On(row.kind);
    case sim::FaultValue::Integer:
      return faults.Value(row.kind);
    case sim::FaultValue::Phase:
      // The phase is held as its character code, so 98 is written as "b". Both branches are
      // wrapped in json because ?: needs one common type.
      return faults.On(row.kind) ? json(std::string(1, static_cast<char>(faults.Value(row.kind)))) : json(nullptr);
    case sim::FaultValue::AddressCode: {
      json list = json::array();
      // The codes are not looked up by row.kind, so two AddressCode kinds of one scope would show
      // the same list. With no codes the result is [], not null.
      for (const auto& [address, code] : faults.codes) list.push_back({{"address", address}, {row.field, code}});
      return list;
    }
  }
  return nullptr;
}

// Reads body[name] as an integer in [low, high] (low >= 0); false with
// *error set.
bool IntegerField(const json& body, const char* name, int64_t low, int64_t high, int64_t* value,
                  std::string* error) {
  // find is used because operator[] on a const json requires the key to exist.
  auto found = body.find(name);
  if (found == body.end()) {
    *error = std::string("\"") + name + "\" is missing";
    return false;
  }
  // A negative integer is stored signed, every other one unsigned.
  if (!found->is_number_unsigned() || found->get<uint64_t>() < static_cast<uint64_t>(low) ||
      found->get<uint64_t>() > static_cast<uint64_t>(high)) {
    *error = std::string("\"") + name + "\" must be an integer " + std::to_string(low) + ".." +
             std::to_string(high);
    // Negative numbers, fractions and strings end here, and so does 1.0, which is parsed as a
    // float. Comparing as uint64_t also refuses 18446744073709551615 instead of reading it as -1.
    // A json built in C++ from a signed int fails too, since only parsed text stores 5 as
    // unsigned.
    return false;
  }
  *value = static_cast<int64_t>(found->get<uint64_t>());
  return true;
}

}  // namespace

// Reads kind first, because its row decides which other fields are needed, and stops at the first
// bad one. *change is filled along the way, so after false it may be half written and must not be
// applied. Keys the kind does not use are ignored.
bool FaultChangeFromJson(const json& body, sim::FaultChange* change, std::string* error) {
  if (!body.is_object()) {
    *error = "the body must be a JSON object";
    return false;
  }
  auto kind = body.find("kind");
  if (kind == body.end() || !kind->is_string()) {
    *error = "\"kind\" is missing or not a string";
    return false;
  }
  const sim::FaultKindRow* row = sim::FindFaultKind(kind->get<std::string>());
  if (row == nullptr) {
    *error = "unknown fault kind \"" + kind->get<std::string>() + "\"";
    return false;
  }
  change->kind = row->kind;
  auto on = body.find("on");
  if (on == body.end() || !on->is_boolean()) {
    *error = "\"on\" is missing or not true/false";
    return false;
  }
  change->on = on->get<bool>();
  int64_t value = 0;
  if (row->scope == sim::FaultScope::Unit) {
    // This checks the protocol's range of unit ids only, not whether the unit is one being served.
    if (!IntegerField(body, "unit", protocol::kMinUnitId, protocol::kMaxUnitId, &value, error)) return false;
    change->unit = static_cast<int>(value);
  }
  switch (row->value) {
    case sim::FaultValue::Integer:
      // Turning a fault off needs no value, and change->value then stays as the caller set it. The
      // row's low must not be negative, because IntegerField compares it unsigned.
      if (change->on && !IntegerField(body, row->field, row->low, row->high, &change->value, error)) return false;
      break;
    case sim::FaultValue::AddressCode:
      // The address is required for off as well as on, while the code is needed only for on. The
      // limit of 65535 makes the cast to uint16_t lossless.
      if (!IntegerField(body, "address", 0, 65535, &value, error)) return false;
      change->address = static_cast<uint16_t>(value);
      if (change->on && !IntegerField(body, row->field, row->low, row->high, &change->value, error)) return false;
      break;
    case sim::FaultValue::Phase:
      if (change->on) {
        auto phase = body.find(row->field);
        if (phase == body.end() || !phase->is_string() ||
            (*phase != "a" && *phase != "b" && *phase != "c")) {
          *error = std::string("\"") + row->field + "\" must be \"a\", \"b\" or \"c\"";
          return false;
        }
        // Stored as the character code, "a" as 97; StateJson and FaultChangeJson cast it back to a
        // char.
        change->value = phase->get<std::string>()[0];
      }
      break;
    case sim::FaultValue::None:
      break;
  }
  return true;
}

json FaultKindsJson(bool lineFaults) {
  json kinds = json::array();
  for (const sim::FaultKindRow& row : sim::kFaultKinds) {
    if (row.rtuOnly && !lineFaults) continue;
    json entry{{"kind", row.name},
               {"scope", ScopeName(row.scope)},
               {"value", ValueName(row.value)},
               {"state", row.state},
               {"label", row.label}};
    if (row.value != sim::FaultValue::None) entry["field"] = row.field;
    if (row.example[0] != '\0') entry["example"] = row.example;
    // A Phase kind gets no limits, since its "value" text already lists the letters it takes.
    if (row.value == sim::FaultValue::Integer || row.value == sim::FaultValue::AddressCode) {
      entry["min"] = row.low;
      entry["max"] = row.high;
    }
    kinds.push_back(std::move(entry));
  }
  return json{{"kinds", std::move(kinds)}};
}

json FaultChangeJson(const sim::FaultChange& change) {
  const sim::FaultKindRow& row = sim::RowOf(change.kind);
  json out{{"kind", row.name}, {"on", change.on}};
  if (row.scope == sim::FaultScope::Unit) out["unit"] = change.unit;
  if (row.value == sim::FaultValue::AddressCode) out["address"] = change.address;
  // An off change ends here with its kind, its on flag and whatever unit or address it applies to,
  // which is all FaultChangeFromJson asks of one.
  if (!change.on || row.value == sim::FaultValue::None) return out;
  if (row.value == sim::FaultValue::Phase) {
    out[row.field] = std::string(1, static_cast<char>(change.value));
  } else {
    out[row.field] = change.value;
  }
  return out;
}

json FaultsJson(const sim::FaultState& state, const std::vector<sim::ScheduledFault>& pending,
                const std::vector<int>& servedUnits, bool lineFaults) {
  json link = json::object();
  for (const sim::FaultKindRow& row : sim::kFaultKinds) {
    // Rows are keyed by their state name, so two rows of the same scope need different names or
    // the later one overwrites the earlier.
    if (row.scope == sim::FaultScope::Link && (lineFaults || !row.rtuOnly)) link[row.state] = StateJson(row, state.link);
  }
  json units = json::array();
  for (int unit : servedUnits) {
    const sim::ActiveFaults faults = state.Unit(unit);
    json entry{{"unit", unit}};
    for (const sim::FaultKindRow& row : sim::kFaultKinds) {
      if (row.scope == sim::FaultScope::Unit) entry[row.state] = StateJson(row, faults);
    }
    units.push_back(std::move(entry));
  }
  json scheduled = json::array();
  for (const sim::ScheduledFault& fault : pending) {
    json entry = FaultChangeJson(fault.change);
    // A scheduled fault has the form of a POST body plus this time, so the two stay alike when a
    // kind gains a field.
    entry["at_s"] = fault.atSeconds;
    scheduled.push_back(std::move(entry));
  }
  return json{{"generation", state.generation},
              {"link", std::move(link)},
              {"units", std::move(units)},
              {"scheduled", std::move(scheduled)}};
}

}  // namespace panel
