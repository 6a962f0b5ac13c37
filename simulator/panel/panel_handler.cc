/*
 * Turns one parsed HTTP request into one response: the page, the JSON reads or the fault switch.
 * Handle refuses repeated headers, a wrong Host and unknown methods, in that order, then splits
 * the target and passes it to Route. Route picks an asset or a member function by path; these read
 * the feed or the fault board and build their bodies through JsonAnswer or Error. SetFault is the
 * one route that changes state, through Apply on the fault board once its own checks have passed.
 * The handler's members stay as the constructor set them.
 */
#include "simulator/panel/panel_handler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "simulator/net/host_port.h"
#include "simulator/panel/panel_assets.h"
#include "simulator/panel/panel_json.h"

namespace panel {
namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json";
constexpr const char* kAllowAll = "GET, HEAD, POST";

// The page runs its own inline script and style and talks to its own origin
// only; no other site may frame it (a framed panel would take clicks meant
// for that site).
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holds for bytes above 127 on many platforms.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Without this, text made of blanks alone would call substr with npos as its start, which
  // throws.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

HttpResponse Respond(int status, const char* contentType, std::string body) {
  HttpResponse response;
  response.status = status;
  response.contentType = contentType;
  response.body = std::move(body);
  // Taken from the moved-to body, as the parameter may be empty by now. Handle clears the body for
  // HEAD later and leaves this length standing.
  response.contentLength = response.body.size();
  response.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return response;
}

HttpResponse JsonAnswer(const json& document) {
  // Invalid UTF-8 in a string (a peer's text, say) becomes U+FFFD rather
  // than an exception.
  return Respond(200, kJsonType, document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// The reason may quote text from the request, such as a path or an Origin, so invalid UTF-8 is
// replaced here too instead of throwing.
HttpResponse Error(int status, const std::string& reason) {
  return Respond(status, kJsonType, json{{"error", reason}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

HttpResponse NotAllowed(const char* allow) {
  HttpResponse response = Error(405, std::string("method not allowed; allowed: ") + allow);
  response.headers.emplace_back("Allow", allow);
  return response;
}

// "N" as a unit id: digits only, no sign, no leading zero.
bool ParseUnit(const std::string& text, int* unit) {
  // At most three digits, so atoi below cannot overflow. The test for a leading '0' refuses "0"
  // itself as well. A number such as "999" passes here and is left to Served.
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *unit = std::atoi(text.c_str());
  return true;
}

// The value of name in a query string "a=1&b=2"; false when absent.
bool QueryValue(const std::string& query, const std::string& name, std::string* value) {
  std::size_t start = 0;
  // The first match wins and nothing is percent-decoded. For "since" in "x=1&since=-1", the first
  // piece is "x=1", start moves to 4, and the piece "since=-1" gives "-1". The last piece sets
  // start to size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    // Without a '=', equals is npos and the whole piece is the name: "since" alone counts as
    // present with an empty value.
    if (pair.substr(0, equals) == name) {
      *value = equals == std::string::npos ? "" : pair.substr(equals + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool IsJsonType(const std::string& contentType) {
  // Parameters after ';' are cut off before comparing, so "Application/JSON; charset=utf-8" passes
  // while "application/jsonx" does not.
  return Lower(Trim(contentType.substr(0, contentType.find(';')))) == kJsonType;
}

}  // namespace

PanelHandler::PanelHandler(const sim::PanelFeed* feed, sim::FaultBoard* faults, std::vector<int> servedUnits,
                           const std::string& listenAddress, int port, bool lineFaults)
    : feed_(feed), faults_(faults), servedUnits_(std::move(servedUnits)), lineFaults_(lineFaults) {
  hostAddress_ = sim::HostPort(listenAddress, static_cast<unsigned>(port));
  hostLocalhost_ = "localhost:" + std::to_string(port);
  origin_ = "http://" + hostAddress_;
}

HttpResponse PanelHandler::TooLarge() {
  return Error(413, "request body over " + std::to_string(kMaxBodyBytes) + " bytes");
}

HttpResponse PanelHandler::Malformed() { return Error(400, "malformed HTTP request"); }

HttpResponse PanelHandler::Handle(const HttpRequest& request) const {
  // A proxy and this server could each read another of the two.
  if (request.repeatedHost) return Error(400, "more than one Host header");
  if (request.repeatedOrigin) return Error(400, "more than one Origin header");
  // A page from elsewhere that renamed itself to this address (DNS
  // rebinding) still sends its own name as the Host.
  const std::string host = Lower(request.host);
  // The listen address is lower-cased too, since an IPv6 address may hold hex letters in either
  // case; the localhost form is lower case already.
  if (host != Lower(hostAddress_) && host != hostLocalhost_) {
    return Error(403, "Host must be " + hostAddress_ + " or " + hostLocalhost_);
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    return NotAllowed(kAllowAll);
  }
  const std::size_t question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
  HttpResponse response = Route(request, path, query);
  // Only the body goes: status, headers and contentLength stay those of the GET.
  if (request.method == "HEAD") response.body.clear();
  return response;
}

HttpResponse PanelHandler::Route(const HttpRequest& request, const std::string& path,
                                 const std::string& query) const {
  const bool post = request.method == "POST";
  if (path == "/api/faults") {
    if (!post) return Faults();
    // A form or a script on another site cannot send this content type
    // without the browser asking first, and a browser always says where a
    // script's request comes from.
    if (!IsJsonType(request.contentType)) return Error(403, "POST needs Content-Type: application/json");
    if (request.hasOrigin && request.origin != "http://" + Lower(request.host)) {
      return Error(403, "POST from another origin: " + request.origin);
    }
    return SetFault(request);
  }

  HttpResponse answer;
  bool found = true;
  if (const Asset* asset = FindAsset(path)) {
    answer = Respond(200, asset->contentType,
                     std::string(reinterpret_cast<const char*>(asset->data), asset->size));
    if (path == "/") {
      answer.headers.emplace_back("Content-Security-Policy", kPagePolicy);
      answer.headers.emplace_back("X-Frame-Options", "DENY");
      answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    }
  } else if (path == "/api/units") {
    answer = Units();
  } else if (path == "/api/traffic") {
    answer = Traffic();
  } else if (path == "/api/fault-kinds") {
    answer = JsonAnswer(FaultKindsJson(lineFaults_));
  } else if (path.rfind("/api/units/", 0) == 0) {
    // "/api/units/3/trend" leaves "3/trend": the unit is the text before the slash and what is
    // "trend".
    const std::string rest = path.substr(std::string("/api/units/").size());
    const std::size_t slash = rest.find('/');
    const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    int unit = 0;
    if (!ParseUnit(rest.substr(0, slash), &unit) || !Served(unit)) {
      // For a unit not served, blame falls on the unit only if the rest of the path is known;
      // "/api/units/2/registers" is reported as no such resource.
      if (what.empty() || what == "trend" || what == "pages") {
        answer = Error(404, "no unit " + rest.substr(0, slash) + " here");
      } else {
        found = false;
      }
    } else if (slash == std::string::npos) {
      // Needs a path without a second slash: "/api/units/1/" leaves what empty but ends in the 404
      // below.
      answer = Unit(unit);
    } else if (what == "trend") {
      answer = Trend(unit, query);
    } else if (what == "pages") {
      answer = Pages(unit);
    } else {
      found = false;
    }
  } else {
    found = false;
  }
  if (!found) return Error(404, "no such resource: " + path);
  // Comes after the lookup, so a POST to an unknown path gets 404 and one to a readable path gets
  // 405.
  if (post) return NotAllowed("GET, HEAD");
  return answer;
}

bool PanelHandler::Served(int unit) const {
  return std::find(servedUnits_.begin(), servedUnits_.end(), unit) != servedUnits_.end();
}

HttpResponse PanelHandler::Units() const {
  // One snapshot serves the whole answer, so speed and units belong to the same publication.
  const auto snapshot = feed_->Snapshot();
  if (!snapshot) return Error(503, "the plant has not published its state yet");
  json units = json::array();
  for (const sim::UnitSnapshot& unit : snapshot->units) units.push_back(UnitJson(unit));
  return JsonAnswer(json{{"speed", snapshot->speed}, {"units", std::move(units)}});
}

HttpResponse PanelHandler::Unit(int unit) const {
  const auto snapshot = feed_->Snapshot();
  if (snapshot) {
    for (const sim::UnitSnapshot& u : snapshot->units) {
      if (u.unit == unit) return JsonAnswer(UnitJson(u));
    }
  }
  return Error(503, "unit " + std::to_string(unit) + " has not published its state yet");
}

HttpResponse PanelHandler::Trend(int unit, const std::string& query) const {
  // Times later than since are returned, so -1 takes in a trend that starts at 0.
  double since = -1;
  std::string text;
  if (QueryValue(query, "since", &text)) {
    char* end = nullptr;
    errno = 0;
    since = std::strtod(text.c_str(), &end);
    // Empty text needs its own test because strtod stops at once on the terminator. "12x" leaves
    // 'x' at end, "1e999" sets errno, "-inf" fails isfinite, and the first-character rule keeps
    // out "nan", "+1" and leading blanks.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(since) ||
        !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
      return Error(400, "since must be a number of simulated seconds, got \"" + text + "\"");
    }
  }
  return JsonAnswer(TrendJson(unit, feed_->Trend(unit, since)));
}

HttpResponse PanelHandler::Pages(int unit) const {
  const auto snapshot = feed_->Snapshot();
  if (snapshot) {
    for (const sim::UnitPages& pages : snapshot->pages) {
      if (pages.unit == unit) return JsonAnswer(PagesJson(pages));
    }
  }
  return Error(503, "unit " + std::to_string(unit) + " has not published its pages yet");
}

HttpResponse PanelHandler::Traffic() const {
  const auto snapshot = feed_->Snapshot();
  // Before the first snapshot this answers with an empty client list rather than 503, as the
  // frames do not depend on a snapshot.
  return JsonAnswer(TrafficJson(snapshot ? snapshot->clients : std::vector<sim::ClientSnapshot>{},
                                feed_->Frames()));
}

HttpResponse PanelHandler::Faults() const {
  return JsonAnswer(FaultsJson(*faults_->State(), faults_->Pending(), servedUnits_, lineFaults_));
}

HttpResponse PanelHandler::SetFault(const HttpRequest& request) const {
  // With exceptions turned off, bad input, an empty body included, yields a discarded value that
  // is tested next.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return Error(400, "the body is not JSON");
  sim::FaultChange change;
  std::string error;
  if (!FaultChangeFromJson(body, &change, &error)) return Error(400, error);
  if (sim::RowOf(change.kind).rtuOnly && !lineFaults_) {
    return Error(400, std::string(sim::RowOf(change.kind).name) + " is a fault of an RTU line, and none is served here");
  }
  if (sim::RowOf(change.kind).scope == sim::FaultScope::Unit && !Served(change.unit)) {
    return Error(400, "unit " + std::to_string(change.unit) + " is not served here");
  }
  // Last, so that a change refused above never reaches the board. On success the caller gets the
  // new state, in the form GET returns it.
  if (!faults_->Apply(change, &error)) return Error(400, error);
  return Faults();
}

}  // namespace panel
