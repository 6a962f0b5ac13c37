/*
 * Calls PanelHandler directly with hand-built requests, no socket involved, and checks status,
 * headers and bodies. The fixture owns a feed and a fault board that the handler reaches by
 * pointer, so a test publishes data or posts a fault and then looks at the answer, the board, or
 * both. Get and Post build requests that pass the Host, content type and origin checks, and the
 * tables of refused and accepted requests alter copies of them. Tests that need plant data call
 * PublishPlant first, because a fresh feed has no snapshot and some routes answer 503 without one.
 */
#include "simulator/panel/panel_handler.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_table/segment_mode.h"

namespace panel {
namespace {

using nlohmann::json;

constexpr const char* kHost = "127.0.0.1:8080";

// The fractions used here are sums of powers of two and survive any float or double step
// unchanged; pv alone does not, which makes it the probe for how a float is widened.
sim::UnitSnapshot MakeUnit(int unit) {
  sim::UnitSnapshot u;
  u.unit = unit;
  u.timeSeconds = 123.25;
  u.live.pv = 50.01f;  // widens to 50.0099983215332...
  u.live.pv2 = 49.5;
  u.live.sv = 51.25;
  u.live.sensor = 50.125;
  u.live.op = 12.75;
  u.live.auto_manual = 1;
  u.live.status_register = 9;
  u.live.position_valid = 1;
  u.live.program_number = 1;
  u.live.current_page = 2;
  u.live.segment_index = 3;
  u.live.cycle = 2;
  // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way to the
  // JSON would show as a negative number.
  u.live.remaining_seconds = 4000000000u;
  u.mode = 3;
  u.live.fault_code = 0;
  u.live.phase_current_a = 0.875;
  u.live.phase_current_b = 0.5;
  u.live.phase_current_c = 0.25;
  u.live.range_from = -10;
  u.live.range_to = 400;
  u.live.controller_type = 1;
  // The largest 16-bit value, which a signed 16-bit step would turn into -1.
  u.commandCount = 65535;
  u.loadedPages = 3;
  return u;
}

class PanelHandlerTest : public ::testing::Test {
 protected:
  // Units 1 and 3 are served and 2 is left out, which gives the refusal cases a valid unit id that
  // is not here. The lineFaults argument keeps its default, false.
  PanelHandlerTest() : handler_(&feed_, &faults_, {1, 3}, "127.0.0.1", 8080) {}

  // Fills what the read routes draw on: two units, one page for unit 1 and none for unit 3, one
  // client, five trend points for unit 1 and two frames. Tests rely on these numbers, so changing
  // one here means changing the expectations too.
  void PublishPlant() {
    sim::PlantSnapshot plant;
    plant.speed = 100;
    plant.units = {MakeUnit(1), MakeUnit(3)};
    plant.units[1].unit = 3;
    // A negative mode checks that the sign reaches the JSON.
    plant.units[1].mode = -1;
    plant.units[1].live.fault_code = 1;
    protocol::Page page;
    page.page = 1;
    page.cycle_count = 2;
    page.is_first_page = 1;
    page.end_type = 2;
    // Two segments count although three slots are filled below, so the pages test can tell whether
    // the answer stops at segment_count.
    page.segment_count = 2;
    page.slots[0] = {48.5, 3, 1, 1, 0, 0};
    page.slots[1] = {0, 0, 5, 0, 2, 3};
    page.slots[2] = {60, 1, 1, 0, 0, 0};  // left by an earlier load: not one of the page's segments
    plant.pages = {{1, {page}}, {3, {}}};
    plant.clients = {{"127.0.0.1:53211", 40, 2, "read 31 @ 0 unit 1", 1765000000123}};
    feed_.Publish(plant);
    sim::TrendPoint point;
    // Times run from 0 to 4 and pv from 25 to 29, so each point can be told by its pv: the one at
    // time 3 has 28.
    for (int64_t t = 0; t < 5; ++t) {
      point.t = t;
      point.pv = 25 + t;
      point.sv = 30;
      point.op = 10.5;
      point.page = 1;
      point.segment = 2;
      point.mode = 1;
      point.running = true;
      feed_.AddTrendPoint(1, point);
    }
    feed_.RecordFrame({1765000000100, sim::FrameDirection::Request, "127.0.0.1:53211", 1,
                       "00 01 00 00 00 06 01 03 00 00 00 1f", "", ""});
    feed_.RecordFrame({1765000000101, sim::FrameDirection::Answer, "127.0.0.1:53211", 1, "00 01", "", ""});
  }

  // The plain request that passes all checks of Handle; cases that need a bad one change a single
  // part of the copy they get.
  static HttpRequest Get(const std::string& target) {
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    request.host = kHost;
    return request;
  }

  static HttpRequest Post(const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/api/faults";
    request.host = kHost;
    request.contentType = "application/json";
    request.origin = std::string("http://") + kHost;
    request.hasOrigin = true;
    request.body = body;
    return request;
  }

  // For answers that should succeed. It reports a wrong status but goes on to parse, so a test
  // still gets a document to look into.
  json GetJson(const std::string& target) {
    const HttpResponse response = handler_.Handle(Get(target));
    EXPECT_EQ(200, response.status) << target << ": " << response.body;
    EXPECT_EQ("application/json", response.contentType);
    return json::parse(response.body);
  }

  // The handler is built from pointers to the feed and the board, so both must be declared before
  // it: they are then constructed first and destroyed last.
  sim::PanelFeed feed_;
  sim::FaultBoard faults_;
  PanelHandler handler_;
};

TEST_F(PanelHandlerTest, UnitsCarryTheSnapshotsValuesExactly) {
  PublishPlant();
  const json units = GetJson("/api/units");
  EXPECT_EQ(100.0, units["speed"]);
  ASSERT_EQ(2u, units["units"].size());
  const json& u = units["units"][0];
  // Compares whole objects, so a field that is missing, added or renamed fails the test as surely
  // as a wrong value. A new field in UnitJson has to be entered here. The literal for pv lies
  // about 3e-15 from the widened float, less than half the step of about 7e-15 between doubles of
  // this size, so both are the same double.
  const json expected = {
      {"unit", 1}, {"time_s", 123.25}, {"controller_type", 1}, {"range_from", -10}, {"range_to", 400},
      {"position_valid", 1}, {"pv", 50.0099983215332}, {"pv2", 49.5}, {"sv", 51.25}, {"sensor", 50.125},
      {"op", 12.75}, {"remaining_seconds", 4000000000u}, {"segment_index", 3}, {"current_page", 2},
      {"program_number", 1}, {"status_register", 9}, {"cycle", 2}, {"phase_current_a", 0.875},
      {"phase_current_b", 0.5}, {"phase_current_c", 0.25}, {"command_count", 65535},
      {"loaded_pages", 3}, {"auto_manual", 1}, {"fault_code", 0}, {"mode", 3}};
  EXPECT_EQ(expected, u);
  // The value read as a double must give back the very float that was published, so the JSON loses
  // no digits that matter.
  EXPECT_EQ(50.01f, static_cast<float>(u["pv"].get<double>())) << "narrowed back, the register's float";
  EXPECT_EQ(3, units["units"][1]["unit"]);
  EXPECT_EQ(-1, units["units"][1]["mode"]);

  // The route for one unit must give the same object as its entry in the list.
  EXPECT_EQ(units["units"][1], GetJson("/api/units/3"));
}

TEST_F(PanelHandlerTest, TrendPagesTrafficAndFaults) {
  PublishPlant();
  // The bound is exclusive: of the times 0 to 4, since=2 leaves 3 and 4, so a client can pass the
  // last time it has and get no point twice.
  const json trend = GetJson("/api/units/1/trend?since=2");
  EXPECT_EQ(1, trend["unit"]);
  ASSERT_EQ(2u, trend["points"].size());
  EXPECT_EQ((json{{"t", 3}, {"pv", 28.0}, {"sv", 30.0}, {"op", 10.5}, {"page", 1}, {"segment", 2},
                  {"mode", 1}, {"running", true}}),
            trend["points"][0]);
  // Without since the handler uses -1, which lies before the first point at 0, so all five come
  // back.
  EXPECT_EQ(5u, GetJson("/api/units/1/trend")["points"].size());
  // The parameter is found behind another one, and a negative number is accepted.
  EXPECT_EQ(5u, GetJson("/api/units/1/trend?x=1&since=-1")["points"].size());
  // A served unit without points gets an empty list, not an error.
  EXPECT_EQ(0u, GetJson("/api/units/3/trend?since=0")["points"].size());

  const json pages = GetJson("/api/units/1/pages");
  // Two segments are expected, in slot order; the third slot, with target 60, must not appear.
  EXPECT_EQ((json{{"unit", 1},
                  {"pages",
                   {{{"page", 1},
                     {"cycle_count", 2},
                     {"is_first_page", 1},
                     {"end_type", 2},
                     {"segments",
                      {{{"target", 48.5}, {"parameter", 3.0}, {"mode", 1}, {"event_output", 1},
                        {"call_program", 0}, {"call_cycles", 0}},
                       {{"target", 0.0}, {"parameter", 0.0}, {"mode", 5}, {"event_output", 0},
                        {"call_program", 2}, {"call_cycles", 3}}}}}}}}),
            pages);
  // A unit whose snapshot holds no pages answers with an empty array. The 503 is for a unit the
  // snapshot does not list.
  EXPECT_EQ((json{{"unit", 3}, {"pages", json::array()}}), GetJson("/api/units/3/pages"));

  const json traffic = GetJson("/api/traffic");
  EXPECT_EQ((json{{"peer", "127.0.0.1:53211"}, {"requests", 40}, {"exceptions", 2},
                  {"last_request", "read 31 @ 0 unit 1"}, {"last_request_ms", 1765000000123}}),
            traffic["clients"][0]);
  ASSERT_EQ(2u, traffic["frames"].size());
  // The recorded direction, an enum value in the feed, appears in the JSON as the word "request"
  // or "answer".
  EXPECT_EQ((json{{"time_ms", 1765000000100}, {"direction", "request"}, {"peer", "127.0.0.1:53211"},
                  {"unit", 1}, {"hex", "00 01 00 00 00 06 01 03 00 00 00 1f"}}),
            traffic["frames"][0]);
  EXPECT_EQ("answer", traffic["frames"][1]["direction"]);

  const json faults = GetJson("/api/faults");
  // Both served units are listed although no fault was ever set, and a phase that is not lost is
  // null rather than false. The link part has no line faults, since this handler was built without
  // them.
  EXPECT_EQ((json{{"generation", 0},
                  {"link", {{"reply_delay_ms", 0}, {"stop_answering", false}, {"drop_after", 0},
                            {"exceptions", json::array()}}},
                  {"units", {{{"unit", 1}, {"sensor_break", false}, {"phase_loss", nullptr}, {"stuck_output", false}},
                             {{"unit", 3}, {"sensor_break", false}, {"phase_loss", nullptr}, {"stuck_output", false}}}},
                  {"scheduled", json::array()}}),
            faults);
}

TEST_F(PanelHandlerTest, BeforeTheFirstSnapshotUnitsAreUnavailable) {
  // The routes that read unit state from the snapshot have nothing to show yet, so they answer 503
  // and not 404: the unit exists.
  for (const char* target : {"/api/units", "/api/units/1", "/api/units/1/pages"}) {
    EXPECT_EQ(503, handler_.Handle(Get(target)).status) << target;
  }
  // Traffic and trend do not need the snapshot and answer 200 with empty lists.
  EXPECT_EQ(0u, GetJson("/api/traffic")["clients"].size());
  EXPECT_EQ(0u, GetJson("/api/units/1/trend")["points"].size());
}

TEST_F(PanelHandlerTest, PostSetsAndClearsEveryFault) {
  // Each case pairs the body that sets a fault with the one that clears it. Clearing needs what
  // identifies the fault, such as the unit or the exception's address, but not its value: ms,
  // answers, code and phase are left out.
  struct Case {
    const char* on;
    const char* off;
  } cases[] = {
      {R"({"kind":"reply-delay","ms":500,"on":true})", R"({"kind":"reply-delay","on":false})"},
      {R"({"kind":"stop-answering","on":true})", R"({"kind":"stop-answering","on":false})"},
      {R"({"kind":"drop-after","answers":3,"on":true})", R"({"kind":"drop-after","on":false})"},
      {R"({"kind":"exception","address":23,"code":4,"on":true})", R"({"kind":"exception","address":23,"on":false})"},
      {R"({"kind":"sensor-break","unit":3,"on":true})", R"({"kind":"sensor-break","unit":3,"on":false})"},
      {R"({"kind":"phase-loss","unit":1,"phase":"b","on":true})", R"({"kind":"phase-loss","unit":1,"on":false})"},
      {R"({"kind":"stuck-output","unit":3,"on":true})", R"({"kind":"stuck-output","unit":3,"on":false})"},
  };
  // All faults are set before any is cleared, so the checks after the loop also show that they
  // stand side by side and none displaces another.
  for (const Case& c : cases) {
    const HttpResponse set = handler_.Handle(Post(c.on));
    ASSERT_EQ(200, set.status) << c.on << ": " << set.body;
    EXPECT_EQ(json::parse(set.body), GetJson("/api/faults")) << "the answer is the new state";
  }
  const auto state = faults_.State();
  EXPECT_EQ(500, state->link.Value(sim::FaultKind::ReplyDelay));
  EXPECT_TRUE(state->link.On(sim::FaultKind::StopAnswering));
  EXPECT_EQ(3, state->link.Value(sim::FaultKind::DropAfter));
  // Exceptions are kept by register address, here 23, with the code to answer as the value.
  EXPECT_EQ(4, state->link.codes.at(23));
  EXPECT_TRUE(state->Unit(3).On(sim::FaultKind::SensorBreak));
  // The phase is held as its letter in the fault's value, and becomes the string "b" in the JSON
  // below.
  EXPECT_EQ('b', state->Unit(1).Value(sim::FaultKind::PhaseLoss));
  EXPECT_TRUE(state->Unit(3).On(sim::FaultKind::StuckOutput));
  const json on = GetJson("/api/faults");
  EXPECT_EQ((json{{"unit", 1}, {"sensor_break", false}, {"phase_loss", "b"}, {"stuck_output", false}}),
            on["units"][0]);
  EXPECT_EQ((json{{"address", 23}, {"code", 4}}), on["link"]["exceptions"][0]);

  for (const Case& c : cases) ASSERT_EQ(200, handler_.Handle(Post(c.off)).status) << c.off;
  const json off = GetJson("/api/faults");
  // The generation goes up by one for each accepted change: seven sets and seven clears make 14.
  EXPECT_EQ(14, off["generation"]);
  EXPECT_EQ((json{{"reply_delay_ms", 0}, {"stop_answering", false}, {"drop_after", 0},
                  {"exceptions", json::array()}}),
            off["link"]);
}

// The line faults exist only where an RTU transport is served: unknown to
// a panel without one, listed, shown and switched by a panel with one.
TEST_F(PanelHandlerTest, LineFaultsExistOnlyBesideAnRtuTransport) {
  const char* on = R"({"kind":"noise","bytes":3,"on":true})";
  const HttpResponse refused = handler_.Handle(Post(on));
  EXPECT_EQ(400, refused.status);
  EXPECT_EQ(R"({"error":"noise is a fault of an RTU line, and none is served here"})" "\n", refused.body);
  // The refusal must come before the board is touched, so its generation is still 0.
  EXPECT_EQ(0u, faults_.State()->generation);
  const json without = GetJson("/api/fault-kinds");
  for (const json& kind : without["kinds"]) EXPECT_NE("noise", kind["kind"]);

  // Uses the same feed and board as handler_, so the last argument alone makes the difference: the
  // very body refused above is now taken.
  const PanelHandler rtu(&feed_, &faults_, {1, 3}, "127.0.0.1", 8080, true);
  const HttpResponse set = rtu.Handle(Post(on));
  ASSERT_EQ(200, set.status) << set.body;
  // The whole link object is compared, so the line faults must appear beside the others even while
  // they are off. The order of the keys does not matter to the comparison.
  EXPECT_EQ((json{{"bad_crc", false}, {"collision", false}, {"drop_after", 0}, {"exceptions", json::array()},
                  {"late_answer_ms", 0}, {"lost_byte", 0}, {"noise_bytes", 3}, {"reply_delay_ms", 0},
                  {"stop_answering", false}}),
            json::parse(set.body)["link"]);
  EXPECT_EQ(3, faults_.State()->link.Value(sim::FaultKind::Noise));
  const json kinds = json::parse(rtu.Handle(Get("/api/fault-kinds")).body)["kinds"];
  // With an RTU line served, no row of the fault table is held back.
  EXPECT_EQ(sim::kFaultKindCount, kinds.size());
}

TEST_F(PanelHandlerTest, ScheduledFaultsAreListed) {
  sim::ScheduledFault fault;
  std::string error;
  // Reads as unit 3, fault phase-loss, phase a, at 200 simulated seconds; each part comes back as
  // a field of its own in the JSON.
  ASSERT_TRUE(sim::ParseScheduledFault("3:phase-loss=a@200", &fault, &error));
  // Goes to the board directly, not through a POST, and must still show up in what the handler
  // reports.
  faults_.Schedule({fault});
  EXPECT_EQ((json{{"kind", "phase-loss"}, {"on", true}, {"unit", 3}, {"phase", "a"}, {"at_s", 200.0}}),
            GetJson("/api/faults")["scheduled"][0]);
}

// Every way a request is refused, and that a refused POST changes nothing.
TEST_F(PanelHandlerTest, RefusalsTable) {
  PublishPlant();
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
    const char* error;
  };
  // Takes the request by value, changes that copy and returns it, so a case can state its one
  // deviation in a single line and leaves the others alone.
  auto with = [](HttpRequest request, auto change) {
    change(request);
    return request;
  };
  // A body that would be accepted as it stands, so a refusal can be put down to the part of the
  // request that the case changed.
  const std::string good = R"({"kind":"sensor-break","unit":3,"on":true})";
  // The error is matched as a part of the message, so a case may give just its beginning. Where
  // two checks could refuse, the status shows which came first: two Hosts with a wrong first name
  // give 400, not 403. The huge ms, 18446744073709551615, still fits an unsigned 64-bit integer
  // and parses as JSON, so its range is what refuses it; the huge unit id stops at the limit of
  // three digits.
  const Case cases[] = {
      {"no Host", with(Get("/api/units"), [](HttpRequest& r) { r.host = ""; }), 403,
       "Host must be 127.0.0.1:8080 or localhost:8080"},
      {"another name", with(Get("/"), [](HttpRequest& r) { r.host = "evil.example:8080"; }), 403, "Host must be"},
      {"another port", with(Get("/"), [](HttpRequest& r) { r.host = "localhost:8081"; }), 403, "Host must be"},
      {"no port", with(Get("/"), [](HttpRequest& r) { r.host = "127.0.0.1"; }), 403, "Host must be"},
      {"Host on a POST", with(Post(good), [](HttpRequest& r) { r.host = "attacker:8080"; }), 403, "Host must be"},
      // Two Host (or Origin) headers are refused whatever the first says,
      // before the Host is judged.
      {"two Hosts", with(Get("/api/units"), [](HttpRequest& r) { r.repeatedHost = true; }), 400,
       "more than one Host header"},
      {"two Hosts, the first another name",
       with(Get("/"), [](HttpRequest& r) { r.host = "evil.example:8080"; r.repeatedHost = true; }), 400,
       "more than one Host header"},
      {"two Hosts on a POST", with(Post(good), [](HttpRequest& r) { r.repeatedHost = true; }), 400,
       "more than one Host header"},
      {"two Origins on a POST", with(Post(good), [](HttpRequest& r) { r.repeatedOrigin = true; }), 400,
       "more than one Origin header"},
      {"two Origins on a GET", with(Get("/api/faults"), [](HttpRequest& r) {
         // The Origin itself is a good one, so the repetition alone is at fault. A GET is refused
         // for it too, although the origin is otherwise compared for a POST only.
         r.hasOrigin = true;
         r.origin = std::string("http://") + kHost;
         r.repeatedOrigin = true;
       }), 400, "more than one Origin header"},
      {"PUT", with(Get("/api/faults"), [](HttpRequest& r) { r.method = "PUT"; }), 405, "method not allowed"},
      {"DELETE", with(Get("/api/units/1"), [](HttpRequest& r) { r.method = "DELETE"; }), 405, "method not allowed"},
      {"OPTIONS", with(Get("/"), [](HttpRequest& r) { r.method = "OPTIONS"; }), 405, "method not allowed"},
      {"lower-case get", with(Get("/"), [](HttpRequest& r) { r.method = "get"; }), 405, "method not allowed"},
      {"POST elsewhere", with(Post(good), [](HttpRequest& r) { r.target = "/api/units"; }), 405,
       "method not allowed; allowed: GET, HEAD"},
      {"POST page", with(Post(good), [](HttpRequest& r) { r.target = "/"; }), 405, "method not allowed"},
      {"no content type", with(Post(good), [](HttpRequest& r) { r.contentType = ""; }), 403,
       "POST needs Content-Type: application/json"},
      {"form", with(Post(good), [](HttpRequest& r) { r.contentType = "application/x-www-form-urlencoded"; }), 403,
       "POST needs Content-Type"},
      {"text", with(Post(good), [](HttpRequest& r) { r.contentType = "text/plain"; }), 403, "POST needs Content-Type"},
      {"json-ish", with(Post(good), [](HttpRequest& r) { r.contentType = "application/jsonx"; }), 403,
       "POST needs Content-Type"},
      {"foreign origin", with(Post(good), [](HttpRequest& r) { r.origin = "http://evil.example"; }), 403,
       "POST from another origin: http://evil.example"},
      {"null origin", with(Post(good), [](HttpRequest& r) { r.origin = "null"; }), 403, "POST from another origin"},
      {"empty origin", with(Post(good), [](HttpRequest& r) { r.origin = ""; }), 403, "POST from another origin"},
      {"origin of the other name", with(Post(good), [](HttpRequest& r) { r.origin = "http://localhost:8080"; }), 403,
       "POST from another origin"},
      {"https origin", with(Post(good), [](HttpRequest& r) { r.origin = "https://127.0.0.1:8080"; }), 403,
       "POST from another origin"},
      {"not JSON", Post("{kind:"), 400, "the body is not JSON"},
      {"empty body", Post(""), 400, "the body is not JSON"},
      {"array", Post("[1]"), 400, "the body must be a JSON object"},
      {"no kind", Post(R"({"on":true})"), 400, "\"kind\" is missing or not a string"},
      {"unknown kind", Post(R"({"kind":"melt","on":true})"), 400, "unknown fault kind \"melt\""},
      {"no on", Post(R"({"kind":"stop-answering"})"), 400, "\"on\" is missing or not true/false"},
      {"on as text", Post(R"({"kind":"stop-answering","on":"yes"})"), 400, "\"on\" is missing"},
      {"no unit", Post(R"({"kind":"sensor-break","on":true})"), 400, "\"unit\" is missing"},
      {"unit as text", Post(R"({"kind":"sensor-break","unit":"3","on":true})"), 400,
       "\"unit\" must be an integer 1..247"},
      {"unit 0", Post(R"({"kind":"sensor-break","unit":0,"on":true})"), 400, "\"unit\" must be an integer 1..247"},
      {"unit not served", Post(R"({"kind":"sensor-break","unit":2,"on":true})"), 400, "unit 2 is not served here"},
      {"no ms", Post(R"({"kind":"reply-delay","on":true})"), 400, "\"ms\" is missing"},
      {"negative ms", Post(R"({"kind":"reply-delay","ms":-1,"on":true})"), 400, "\"ms\" must be an integer 0..60000"},
      {"fractional ms", Post(R"({"kind":"reply-delay","ms":1.5,"on":true})"), 400, "\"ms\" must be an integer"},
      {"huge ms", Post(R"({"kind":"reply-delay","ms":18446744073709551615,"on":true})"), 400,
       "\"ms\" must be an integer"},
      {"drop after 0", Post(R"({"kind":"drop-after","answers":0,"on":true})"), 400,
       "\"answers\" must be an integer 1..1000000000"},
      {"exception without address", Post(R"({"kind":"exception","code":2,"on":true})"), 400,
       "\"address\" is missing"},
      {"exception code 0", Post(R"({"kind":"exception","address":1,"code":0,"on":true})"), 400,
       "\"code\" must be an integer 1..255"},
      {"phase d", Post(R"({"kind":"phase-loss","unit":1,"phase":"d","on":true})"), 400,
       "\"phase\" must be \"a\", \"b\" or \"c\""},
      {"unknown path", Get("/api/nothing"), 404, "no such resource: /api/nothing"},
      {"unknown unit", Get("/api/units/2"), 404, "no unit 2 here"},
      {"unit 0", Get("/api/units/0"), 404, "no unit 0 here"},
      {"unit with sign", Get("/api/units/+1"), 404, "no unit +1 here"},
      {"unit with zero", Get("/api/units/01/trend"), 404, "no unit 01 here"},
      {"unit huge", Get("/api/units/99999999999999999999/pages"), 404, "no unit"},
      {"unknown unit part", Get("/api/units/1/registers"), 404, "no such resource"},
      {"trailing slash", Get("/api/units/"), 404, "no unit  here"},
      {"bad since", Get("/api/units/1/trend?since=abc"), 400, "since must be a number of simulated seconds, got \"abc\""},
      {"empty since", Get("/api/units/1/trend?since="), 400, "since must be a number"},
      {"nan since", Get("/api/units/1/trend?since=nan"), 400, "since must be a number"},
      {"inf since", Get("/api/units/1/trend?since=1e999"), 400, "since must be a number"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = handler_.Handle(c.request);
    EXPECT_EQ(c.status, response.status) << c.what << ": " << response.body;
    // Parsed without exceptions, so a body that is no JSON fails the ASSERT below together with
    // the name of its case.
    const json body = json::parse(response.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.what << ": " << response.body;
    EXPECT_NE(std::string::npos, body["error"].get<std::string>().find(c.error))
        << c.what << ": " << response.body;
    // The newline that ends the body must be the only one: dump writes compact JSON and escapes
    // newlines inside strings.
    EXPECT_EQ(1, std::count(response.body.begin(), response.body.end(), '\n')) << "one line: " << c.what;
    EXPECT_EQ(response.body.size(), response.contentLength);
  }
  // Checked once at the end, which covers the whole table: a single accepted change would have
  // raised the generation from 0.
  EXPECT_EQ(0u, faults_.Generation()) << "no refused POST may change a fault";

  // A 405 has to name the allowed methods in an Allow header. A method unknown to the panel gets
  // the full list, while a POST to a path that is only read gets "GET, HEAD".
  const HttpResponse notAllowed = handler_.Handle(with(Get("/"), [](HttpRequest& r) { r.method = "PATCH"; }));
  EXPECT_NE(notAllowed.headers.end(),
            std::find(notAllowed.headers.begin(), notAllowed.headers.end(),
                      std::make_pair(std::string("Allow"), std::string("GET, HEAD, POST"))));
  EXPECT_EQ(413, PanelHandler::TooLarge().status);
  EXPECT_EQ(400, PanelHandler::Malformed().status);
}

TEST_F(PanelHandlerTest, WhatIsAccepted) {
  PublishPlant();
  // The unknown field must be passed over rather than refused, so clients may send more than the
  // panel reads.
  const std::string body = R"({"kind":"stuck-output","unit":1,"on":true,"note":"extra fields are ignored"})";
  struct Case {
    const char* what;
    HttpRequest request;
  };
  auto with = [](HttpRequest request, auto change) {
    change(request);
    return request;
  };
  // The counterpart of the refusals: letter case in the Host and the content type is ignored, a
  // charset parameter is allowed, and a missing Origin is no reason to refuse, since clients other
  // than browsers need not send one.
  const Case cases[] = {
      {"localhost", with(Get("/api/units"), [](HttpRequest& r) { r.host = "localhost:8080"; })},
      {"LOCALHOST", with(Get("/api/units"), [](HttpRequest& r) { r.host = "LocalHost:8080"; })},
      {"POST without Origin", with(Post(body), [](HttpRequest& r) { r.hasOrigin = false; r.origin = ""; })},
      {"POST from localhost", with(Post(body), [](HttpRequest& r) {
         // Both must change together. With the Host alone changed, the Origin would name the other
         // address and the POST would get 403.
         r.host = "localhost:8080";
         r.origin = "http://localhost:8080";
       })},
      {"charset", with(Post(body), [](HttpRequest& r) { r.contentType = "Application/JSON; charset=utf-8"; })},
  };
  for (const Case& c : cases) {
    const HttpResponse response = handler_.Handle(c.request);
    EXPECT_EQ(200, response.status) << c.what << ": " << response.body;
  }
}

TEST_F(PanelHandlerTest, HeadAnswersAsGetWithoutTheBody) {
  PublishPlant();
  // An asset, a JSON answer and a 404, so that errors too are shown to keep their status and
  // length without a body.
  for (const char* target : {"/", "/api/units", "/api/nothing"}) {
    const HttpResponse get = handler_.Handle(Get(target));
    HttpRequest head = Get(target);
    head.method = "HEAD";
    const HttpResponse answer = handler_.Handle(head);
    EXPECT_EQ(get.status, answer.status) << target;
    EXPECT_EQ(get.contentType, answer.contentType) << target;
    // The length must be that of the body the GET carried, which holds because Respond sets it
    // before Handle clears the body.
    EXPECT_EQ(get.body.size(), answer.contentLength) << target;
    EXPECT_TRUE(answer.body.empty()) << target;
  }
}

TEST_F(PanelHandlerTest, ThePageAndChartJsAreServedFromTheBinary) {
  const HttpResponse page = handler_.Handle(Get("/"));
  ASSERT_EQ(200, page.status);
  EXPECT_EQ("text/html; charset=utf-8", page.contentType);
  // Returns the value of the first header with that name, or an empty string if there is none,
  // which then fails the checks below instead of stopping them.
  auto header = [&](const char* name) {
    for (const auto& [key, value] : page.headers) {
      if (key == name) return value;
    }
    return std::string();
  };
  // Checks that the page cannot be framed by another site, in the form newer browsers read;
  // X-Frame-Options on the next check says the same to older ones.
  EXPECT_NE(std::string::npos, header("Content-Security-Policy").find("frame-ancestors 'none'"));
  EXPECT_EQ("DENY", header("X-Frame-Options"));
  // The page names segment modes as the program prints them, and labels
  // values as sondex's telemetry line does.
  for (int mode = 0; mode <= 5; ++mode) {
    // Ties the page to SegmentModeName: renaming a mode there without changing the page's text
    // fails here.
    EXPECT_NE(std::string::npos, page.body.find(SegmentModeName(mode))) << mode;
  }
  for (const char* label : {"测量PV", "测量PV2", "设定SV", "传感器", "输出OP", "状态寄存器", "手自动", "段索引",
                            "量程", "剩余程序时间", "程序号", "当前执行页", "循环", "控制器类型", "故障码",
                            "相电流"}) {
    EXPECT_NE(std::string::npos, page.body.find(label)) << label;
  }
  EXPECT_NE(std::string::npos, page.body.find("src=\"/chart.min.js\""));
  // The page must work with no network beyond the panel itself, so it may not contain an absolute
  // URL, not even in a comment.
  EXPECT_EQ(std::string::npos, page.body.find("http://")) << "nothing from the network";
  EXPECT_EQ(std::string::npos, page.body.find("https://")) << "nothing from the network";

  const HttpResponse chart = handler_.Handle(Get("/chart.min.js"));
  ASSERT_EQ(200, chart.status);
  EXPECT_EQ("text/javascript; charset=utf-8", chart.contentType);
  // A lower bound rather than an exact size, so the library may change a little; it still catches
  // an asset that is empty or cut short.
  EXPECT_GT(chart.body.size(), 100000u);
  EXPECT_NE(std::string::npos, chart.body.find("Chart.js v3"));
}

TEST(PanelHandlerIpv6, HostAndOriginCarryTheAddressInBrackets) {
  sim::PanelFeed feed;
  sim::FaultBoard faults;
  // The address is given without brackets, and the handler adds them for the Host and the origin,
  // where the colon before the port must be told from those of the address.
  PanelHandler handler(&feed, &faults, {1}, "::1", 9000);
  EXPECT_EQ("http://[::1]:9000", handler.Origin());
  HttpRequest request;
  request.method = "POST";
  request.target = "/api/faults";
  request.host = "[::1]:9000";
  request.contentType = "application/json";
  request.origin = "http://[::1]:9000";
  request.hasOrigin = true;
  request.body = R"({"kind":"stop-answering","on":true})";
  EXPECT_EQ(200, handler.Handle(request).status);
  // The same address without brackets is not the expected "[::1]:9000", so the Host check refuses
  // it before the origin is looked at.
  request.host = "::1:9000";
  EXPECT_EQ(403, handler.Handle(request).status);
}

}  // namespace
}  // namespace panel
