/*
 * Turns the command line into a SimOptions and supplies the help text. ParseSimOptions walks the
 * arguments once, settles the name and value of each, then checks the value with one of the small
 * parsers above it. Those write their result only on success, and the first bad argument ends the
 * walk with a message in error. Options accepted before that point stay set, so the caller should
 * not use them after a false return.
 */
#include "simulator/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

// Takes digits only, so signs, spaces and an empty text are refused, while leading zeros pass.
// Both bounds are allowed values.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // Any number of 18 digits fits in an int64_t, so strtoll below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int64_t parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// The low bound is excluded and the high one included: with 0 and 10000, "0" is refused and
// "10000" accepted.
bool ParseDecimal(const std::string& text, double low, double high, double* value) {
  // Keeps out what strtod would otherwise take: signs, exponents, hexadecimal, "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // A text such as "1.2.3" stops strtod at the second dot, and "." converts nothing; both leave
  // end short of the terminator. errno reports values out of range for a double.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  if (!(parsed > low) || parsed > high) return false;
  *value = parsed;
  return true;
}

// "HOST:PORT" or "[IPV6]:PORT".
bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
  // The last colon splits off the port, since an IPv6 host has colons of its own: "[A:B]:80" gives
  // host "A:B" and port 80. A colon at position 0 means no host, and refusing it keeps front()
  // below valid.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets it would be unclear where the host ends and the port begins.
    return false;
  }
  int64_t number = 0;
  if (!ParseInteger(text.substr(colon + 1), 0, 65535, &number)) return false;
  *address = host;
  *port = static_cast<uint16_t>(number);
  return true;
}

// "8:4" becomes address 8 and code 4. A second colon lands in the code part and fails there as a
// non-digit.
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

}  // namespace

// The limits are spelled out here and again in ParseSimOptions, so a change to one needs the
// other.
std::string SimUsage() {
  return "usage: controller-sim [options]\n"
         "A simulated temperature controller that answers Modbus TCP (docs/register-map.md).\n"
         "  --listen ADDRESS:PORT      where to listen (default 127.0.0.1:1502; port 0 picks one)\n"
         "  --slave N                  unit id answered besides 255, 1..247 (default 1)\n"
         "  --speed K                  simulated seconds per second, above 0, at most 10000 (default 1)\n"
         "  --trace FILE               one CSV row per simulated second\n"
         "  --idle-timeout SECONDS     close a connection silent this long (default 60)\n"
         "  --max-connections N        open connections kept; a new client evicts the least\n"
         "                             recently active one (default 100)\n"
         "faults, for testing clients:\n"
         "  --reply-delay-ms N         send every answer N ms late (0..60000)\n"
         "  --stop-answering-after N   answer the first N requests in all, then read and never answer\n"
         "  --drop-after N             close each connection once it answered N requests\n"
         "  --exception ADDRESS:CODE   answer exception CODE (1..255) to every request touching\n"
         "                             register ADDRESS; repeatable\n"
         "  --help                     this text\n";
}

// Accepts "--name value" and "--name=value". A repeated option overwrites the earlier value,
// except --exception, which collects its rules.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    // Only the first equals sign splits, so "--trace=a=b" names the file "a=b".
    const size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      options->help = true;
      // Parsing goes on after the help flag, so a later bad argument still returns false.
      continue;
    }
    // Returns false so that a branch can report and leave in one statement. It captures by
    // reference and thus sees the value even when that is fetched further down.
    const auto expect = [&](const std::string& what) {
      *error = name + ": expected " + what + ", got '" + value + "'";
      return false;
    };
    // Must match the branches below: a name missing here is rejected as unknown, and one without a
    // branch would be accepted and ignored.
    static const char* const kWithValue[] = {
        "--listen",      "--slave",          "--speed",       "--trace",
        "--idle-timeout", "--max-connections", "--reply-delay-ms", "--stop-answering-after",
        "--drop-after",  "--exception"};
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
      // Takes the next argument whatever it looks like, so "--trace --help" writes to a file named
      // "--help".
      value = argv[++i];
    }

    int64_t number = 0;
    if (name == "--listen") {
      if (!ParseListen(value, &options->address, &options->port)) {
        return expect("ADDRESS:PORT with a port 0..65535");
      }
    } else if (name == "--slave") {
      if (!ParseInteger(value, 1, 247, &number)) return expect("a unit id 1..247");
      options->slave = static_cast<uint8_t>(number);
    } else if (name == "--speed") {
      if (!ParseDecimal(value, 0, 10000, &options->speed)) {
        return expect("a speed above 0 and at most 10000");
      }
    } else if (name == "--trace") {
      // The other options leave an empty value, as in "--slave=", to their parsers; a file name
      // has none, so it is checked here.
      if (value.empty()) return expect("a file name");
      options->traceFile = value;
    } else if (name == "--idle-timeout") {
      if (!ParseDecimal(value, 0, 86400, &options->idleSeconds)) {
        return expect("seconds above 0, at most 86400");
      }
    } else if (name == "--max-connections") {
      if (!ParseInteger(value, 1, 10000, &number)) return expect("a number 1..10000");
      options->maxConnections = static_cast<int>(number);
    } else if (name == "--reply-delay-ms") {
      if (!ParseInteger(value, 0, 60000, &number)) return expect("milliseconds 0..60000");
      options->replyDelayMs = static_cast<int>(number);
    } else if (name == "--stop-answering-after") {
      // 0 is allowed here, unlike for --drop-after, and means that not even the first request is
      // answered.
      if (!ParseInteger(value, 0, INT64_C(999999999999), &number)) return expect("a count");
      options->stopAnsweringAfter = number;
    } else if (name == "--drop-after") {
      if (!ParseInteger(value, 1, INT64_C(999999999999), &number)) {
        return expect("a count of at least 1");
      }
      options->dropAfter = number;
    } else if (name == "--exception") {
      std::pair<uint16_t, uint8_t> rule;
      if (!ParseException(value, &rule)) return expect("ADDRESS:CODE, address 0..65535, code 1..255");
      options->exceptions.push_back(rule);
    }
  }
  return true;
}

}  // namespace sim
