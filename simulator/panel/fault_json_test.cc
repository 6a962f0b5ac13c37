// The fault table drives the --fault text and the API's JSON alike: every
// kind, on and off, goes from its text to a change, to the JSON a client
// posts, and back to the same change.
#include <string>

#include <gtest/gtest.h>

#include "simulator/panel/panel_json.h"

namespace panel {
namespace {

using nlohmann::json;

// The --fault text that switches row's kind on (or off) for unit 3.
std::string FaultText(const sim::FaultKindRow& row, bool on) {
  // Unit kinds name unit 3, which the test below also serves; link kinds take "*".
  std::string text = std::string(row.scope == sim::FaultScope::Unit ? "3" : "*") + ":" + row.name;
  // The phase row carries no example, as the kinds list below shows, so a letter is supplied here.
  const std::string example = row.value == sim::FaultValue::Phase ? "c" : row.example;
  if (row.value == sim::FaultValue::AddressCode) {
    // This kind is switched per register, so off must keep the address: the example 23:4 becomes
    // "=23:4" for on and "=23:off" for off.
    text += "=" + (on ? example : example.substr(0, example.find(':')) + ":off");
  } else if (!on) {
    text += "=off";
  } else if (row.value != sim::FaultValue::None) {
    text += "=" + example;
  }
  // The parser takes a time after the change; the test looks at the change alone, so one time
  // serves all rows.
  return text + "@1.5";
}

TEST(FaultJson, EveryKindGoesFromItsTextToJsonAndBack) {
  for (const sim::FaultKindRow& row : sim::kFaultKinds) {
    for (bool on : {true, false}) {
      const std::string text = FaultText(row, on);
      SCOPED_TRACE(text);
      sim::ScheduledFault parsed;
      std::string error;
      ASSERT_TRUE(sim::ParseScheduledFault(text, &parsed, &error)) << error;
      EXPECT_EQ(row.kind, parsed.change.kind);
      EXPECT_EQ(on, parsed.change.on);
      EXPECT_EQ("", sim::CheckFaultChange(parsed.change));
      const json written = FaultChangeJson(parsed.change);
      EXPECT_EQ(row.name, written["kind"]);
      sim::FaultChange read;
      // Writing the JSON out and parsing it again gives the reader what a client's text would, not
      // the number types the writer happened to store.
      ASSERT_TRUE(FaultChangeFromJson(json::parse(written.dump()), &read, &error)) << error;
      EXPECT_EQ(parsed.change.kind, read.kind);
      EXPECT_EQ(parsed.change.on, read.on);
      EXPECT_EQ(parsed.change.unit, read.unit);
      // Compared for every kind, also where the JSON leaves the field out. Parser and reader must
      // therefore leave the same defaults in fields a change doesn't use.
      EXPECT_EQ(parsed.change.value, read.value);
      EXPECT_EQ(parsed.change.address, read.address);
      // Applied, the state shows it on (or off) under the row's key.
      sim::FaultState state;
      sim::ApplyFaultChange(read, &state);
      // Unit 3 is the only one served, so units[0] is the unit that FaultText named.
      const json shown = FaultsJson(state, {}, {3});
      const json& where = row.scope == sim::FaultScope::Link ? shown["link"] : shown["units"][0];
      const json& value = where.at(row.state);
      // Each kind shows its state in its own JSON type: a flag, a number with 0 for off, or
      // something that is null or an empty container when off. The library's empty() is false for
      // any string, even one without characters, so a cleared text value has to appear as null.
      const bool showsOn = value.is_boolean() ? value.get<bool>()
                           : value.is_number() ? value.get<int64_t>() != 0
                                               : !value.is_null() && !value.empty();
      EXPECT_EQ(on, showsOn) << value.dump();
    }
  }
}

// The bodies are compared as text, which works because this json type keeps object keys sorted:
// "answers" comes before "kind". An off change drops its value but keeps what tells it apart, the
// unit or the register address.
TEST(FaultJson, EachChangeIsWrittenWithTheFieldsOfItsKind) {
  const struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      {"*:reply-delay=500@1", R"({"kind":"reply-delay","ms":500,"on":true})"},
      {"*:reply-delay=off@1", R"({"kind":"reply-delay","on":false})"},
      {"*:stop-answering@1", R"({"kind":"stop-answering","on":true})"},
      {"*:drop-after=1000000000@1", R"({"answers":1000000000,"kind":"drop-after","on":true})"},
      {"*:exception=65535:255@1", R"({"address":65535,"code":255,"kind":"exception","on":true})"},
      {"*:exception=23:off@1", R"({"address":23,"kind":"exception","on":false})"},
      {"247:sensor-break@1", R"({"kind":"sensor-break","on":true,"unit":247})"},
      {"3:phase-loss=c@1", R"({"kind":"phase-loss","on":true,"phase":"c","unit":3})"},
      {"3:phase-loss=off@1", R"({"kind":"phase-loss","on":false,"unit":3})"},
      {"2:stuck-output=off@1", R"({"kind":"stuck-output","on":false,"unit":2})"},
  };
  for (const Case& c : cases) {
    sim::ScheduledFault parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScheduledFault(c.text, &parsed, &error)) << c.text << ": " << error;
    EXPECT_EQ(c.body, FaultChangeJson(parsed.change).dump()) << c.text;
  }
}

// The numeric cases sit just outside their ranges, such as 60001 for a limit of 60000 and 0 for a
// minimum of 1. The messages are matched in full, so changing a limit or a wording means changing
// these cases too.
TEST(FaultJson, TheReaderRefusesWhatTheTableRefuses) {
  const struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"kind":"reply-delay","ms":60001,"on":true})", R"("ms" must be an integer 0..60000)"},
      {R"({"kind":"drop-after","on":true})", R"("answers" is missing)"},
      {R"({"kind":"drop-after","answers":0,"on":true})", R"("answers" must be an integer 1..1000000000)"},
      {R"({"kind":"exception","code":4,"on":true})", R"("address" is missing)"},
      {R"({"kind":"exception","address":23,"code":256,"on":true})", R"("code" must be an integer 1..255)"},
      {R"({"kind":"phase-loss","unit":1,"phase":"d","on":true})", R"("phase" must be "a", "b" or "c")"},
      {R"({"kind":"sensor-break","unit":248,"on":true})", R"("unit" must be an integer 1..247)"},
      {R"({"kind":"melt","on":true})", R"(unknown fault kind "melt")"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a message left by an earlier one can't satisfy the check.
    sim::FaultChange change;
    std::string error;
    EXPECT_FALSE(FaultChangeFromJson(json::parse(c.body), &change, &error)) << c.body;
    EXPECT_EQ(c.error, error);
  }
}

// Three rows are compared in full by position, so inserting or moving rows in the table shifts the
// indexes 0, 3 and 5 used here.
TEST(FaultJson, TheKindsRouteListsEveryRowWithWhatItTakes) {
  const json kinds = FaultKindsJson()["kinds"];
  // An assertion rather than an expectation, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(sim::kFaultKindCount, kinds.size());
  EXPECT_EQ(json::parse(R"({"example":"500","field":"ms","kind":"reply-delay","label":"reply delay","max":60000,)"
                        R"("min":0,"scope":"link","state":"reply_delay_ms","value":"integer"})"),
            kinds[0]);
  // min and max bound the code, the field named here, not the register address in front of it.
  EXPECT_EQ(json::parse(R"({"example":"23:4","field":"code","kind":"exception","label":"exception on register",)"
                        R"("max":255,"min":1,"scope":"link","state":"exceptions","value":"address:code"})"),
            kinds[3]);
  EXPECT_EQ(json::parse(R"({"field":"phase","kind":"phase-loss","label":"phase loss","scope":"unit",)"
                        R"("state":"phase_loss","value":"a|b|c"})"),
            kinds[5]);
  // Every kind's state key is where GET /api/faults shows it.
  const json state = FaultsJson(sim::FaultState{}, {}, {1});
  // The state has no fault switched on, so each key must be present even while its kind is off.
  for (const json& kind : kinds) {
    const json& where = kind["scope"] == "link" ? state["link"] : state["units"][0];
    EXPECT_TRUE(where.contains(kind["state"].get<std::string>())) << kind.dump();
  }
}

}  // namespace
}  // namespace panel
