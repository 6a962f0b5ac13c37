#include "simulator/main/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "controller_protocol/register_map.h"
#include "simulator/plant/plant.h"

namespace sim {
namespace {

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int64_t parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double* value) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  if (!(parsed > low) || parsed > high) return false;
  *value = parsed;
  return true;
}

// "HOST:PORT" or "[IPV6]:PORT".
bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  int64_t number = 0;
  if (!ParseInteger(text.substr(colon + 1), 0, 65535, &number)) return false;
  *address = host;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool ParseException(const std::string& text, std::pair<uint16_t, uint8_t>* rule) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int64_t address = 0, code = 0;
  if (!ParseInteger(text.substr(0, colon), 0, 65535, &address) ||
      !ParseInteger(text.substr(colon + 1), 1, 255, &code)) {
    return false;
  }
  *rule = {static_cast<uint16_t>(address), static_cast<uint8_t>(code)};
  return true;
}

std::string Id(int64_t id) { return std::to_string(id); }

std::string Decimal(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

bool ParseUnitList(const std::string& text, std::vector<uint8_t>* units, std::string* error) {
  const std::string limits = Id(protocol::kMinUnitId) + ".." + Id(protocol::kMaxUnitId);
  std::vector<bool> listed(256, false);
  std::vector<uint8_t> parsed;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
    const size_t dash = item.find('-');
    int64_t first = 0, last = 0;
    const bool ok = dash == std::string::npos
                        ? ParseInteger(item, protocol::kMinUnitId, protocol::kMaxUnitId, &first)
                        : ParseInteger(item.substr(0, dash), protocol::kMinUnitId,
                                       protocol::kMaxUnitId, &first) &&
                              ParseInteger(item.substr(dash + 1), protocol::kMinUnitId,
                                           protocol::kMaxUnitId, &last);
    if (!ok) {
      *error = "'" + item + "' is not a unit id " + limits + " or a range of them such as 1-8";
      return false;
    }
    if (dash == std::string::npos) last = first;
    if (last < first) {
      *error = "range '" + item + "' runs backwards";
      return false;
    }
    for (int64_t id = first; id <= last; ++id) {
      if (listed[id]) {
        *error = "unit " + Id(id) + " is listed twice";
        return false;
      }
      listed[id] = true;
      parsed.push_back(static_cast<uint8_t>(id));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *units = parsed;
  return true;
}

std::string SimUsage() {
  return "usage: controller-sim [options]\n"
         "A simulated temperature controller that answers Modbus TCP (docs/register-map.md).\n"
         "  --listen ADDRESS:PORT      where to listen (default 127.0.0.1:1502; port 0 picks one)\n"
         "  --slave N                  one unit: the id answered besides 255, " +
         Id(protocol::kMinUnitId) + ".." + Id(protocol::kMaxUnitId) + " (default 1)\n"
         "  --units LIST               a plant: one controller per unit id, such as 1-8 or 1,3,5-7;\n"
         "                             any other unit id gets exception 0x0B\n"
         "  --coupling K               heat flow between neighbouring units in list order, in 1/s\n"
         "                             of their temperature difference, 0.." +
         Decimal(kMaxCoupling) + " (default 0)\n"
         "  --speed K                  simulated seconds per second, above 0, at most 10000 (default 1)\n"
         "  --trace FILE               one CSV row per simulated second\n"
         "  --memory FILE              keep every unit's program pages in FILE across restarts\n"
         "  --http ADDRESS:PORT        serve the front panel and its API there, such as\n"
         "                             127.0.0.1:8080 (port 0 picks one; off unless given)\n"
         "  --idle-timeout SECONDS     close a connection silent this long (default 60)\n"
         "  --max-connections N        open connections kept; a new client evicts the least\n"
         "                             recently active one (default 100)\n"
         "faults, for testing clients:\n"
         "  --reply-delay-ms N         send every answer N ms late (0..60000)\n"
         "  --stop-answering-after N   answer the first N requests in all, then read and never answer\n"
         "  --drop-after N             close each connection once it answered N requests\n"
         "  --exception ADDRESS:CODE   answer exception CODE (1..255) to every request touching\n"
         "                             register ADDRESS; repeatable\n"
         "  --fault UNIT:KIND[=VALUE]@SECONDS\n"
         "                             switch a fault at a simulated time; UNIT a unit id, or * for\n"
         "                             the link faults; KIND reply-delay=MS, stop-answering,\n"
         "                             drop-after=N, exception=ADDRESS:CODE, sensor-break,\n"
         "                             phase-loss=a|b|c, stuck-output; VALUE off clears it; repeatable\n"
         "  --version                  print the version and exit\n"
         "  --help                     this text\n";
}

bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  std::string unitsGiven;  // which of --slave and --units appeared
  std::vector<std::string> faultTexts;  // the text of each --fault
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      options->help = true;
      continue;
    }
    if (name == "--version") {
      options->version = true;
      continue;
    }
    const auto expect = [&](const std::string& what) {
      *error = name + ": expected " + what + ", got '" + value + "'";
      return false;
    };
    static const char* const kWithValue[] = {
        "--listen",      "--slave",          "--units",       "--coupling",
        "--speed",       "--trace",         "--memory",
        "--idle-timeout", "--max-connections", "--reply-delay-ms", "--stop-answering-after",
        "--drop-after",  "--exception", "--http", "--fault"};
    bool known = false;
    for (const char* option : kWithValue) known = known || name == option;
    if (!known) {
      *error = "unknown option '" + name + "' (try --help)";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        *error = name + ": missing its value";
        return false;
      }
      value = argv[++i];
    }

    int64_t number = 0;
    if (name == "--listen") {
      if (!ParseListen(value, &options->address, &options->port)) {
        return expect("ADDRESS:PORT with a port 0..65535");
      }
    } else if (name == "--slave") {
      if (!ParseInteger(value, protocol::kMinUnitId, protocol::kMaxUnitId, &number)) {
        return expect("a unit id " + std::to_string(protocol::kMinUnitId) + ".." +
                      std::to_string(protocol::kMaxUnitId));
      }
      options->units = {static_cast<uint8_t>(number)};
      unitsGiven = unitsGiven == "--units" ? "both" : name;
    } else if (name == "--units") {
      std::string why;
      if (!ParseUnitList(value, &options->units, &why)) {
        *error = name + ": " + why;
        return false;
      }
      unitsGiven = unitsGiven == "--slave" ? "both" : name;
    } else if (name == "--coupling") {
      // The text holds no sign, so "above -1" is "0 or more".
      if (!ParseDecimal(value, -1, kMaxCoupling, &options->coupling)) {
        return expect("a coupling in 1/s, 0.." + Decimal(kMaxCoupling));
      }
    } else if (name == "--speed") {
      if (!ParseDecimal(value, 0, 10000, &options->speed)) {
        return expect("a speed above 0 and at most 10000");
      }
    } else if (name == "--trace") {
      if (value.empty()) return expect("a file name");
      options->traceFile = value;
    } else if (name == "--memory") {
      if (value.empty()) return expect("a file name");
      options->memoryFile = value;
    } else if (name == "--idle-timeout") {
      if (!ParseDecimal(value, 0, 86400, &options->idleSeconds)) {
        return expect("seconds above 0, at most 86400");
      }
    } else if (name == "--max-connections") {
      if (!ParseInteger(value, 1, 10000, &number)) return expect("a number 1..10000");
      options->maxConnections = static_cast<int>(number);
    } else if (name == "--reply-delay-ms") {
      if (!ParseInteger(value, 0, 60000, &number)) return expect("milliseconds 0..60000");
      options->faults.replyDelayMs = static_cast<int>(number);
    } else if (name == "--stop-answering-after") {
      if (!ParseInteger(value, 0, INT64_C(999999999999), &number)) return expect("a count");
      options->faults.stopAnsweringAfter = number;
    } else if (name == "--drop-after") {
      if (!ParseInteger(value, 1, INT64_C(999999999999), &number)) {
        return expect("a count of at least 1");
      }
      options->faults.dropAfter = number;
    } else if (name == "--exception") {
      std::pair<uint16_t, uint8_t> rule;
      if (!ParseException(value, &rule)) return expect("ADDRESS:CODE, address 0..65535, code 1..255");
      options->faults.exceptions.push_back(rule);
    } else if (name == "--http") {
      if (!ParseListen(value, &options->httpAddress, &options->httpPort)) {
        return expect("ADDRESS:PORT with a port 0..65535");
      }
    } else if (name == "--fault") {
      panel::ScheduledFault fault;
      if (!panel::ParseScheduledFault(value, &fault, error)) return false;
      options->scheduledFaults.push_back(fault);
      faultTexts.push_back(value);
    }
  }
  // Only now are the units known, whichever option came first.
  for (size_t f = 0; f < options->scheduledFaults.size(); ++f) {
    const panel::FaultChange& change = options->scheduledFaults[f].change;
    if (!panel::IsProcessFault(change.kind)) continue;
    bool served = false;
    for (uint8_t id : options->units) served = served || id == change.unit;
    if (!served) {
      *error = "--fault: unit " + Id(change.unit) + " is not served, got '" + faultTexts[f] + "'";
      return false;
    }
  }
  if (unitsGiven == "both") {
    *error = "--slave and --units: give one of them (--slave N is --units N)";
    return false;
  }
  return true;
}

}  // namespace sim
