/*
 * Turns the command line into a SimOptions, or into one line saying what is wrong with it, and
 * builds the usage text. Arguments cuts the command line up, CLI11 matches names to values, and a
 * handler per option checks its value and stores it at once. The first complaint is kept while
 * parsing goes on. Rules that involve several options, such as which transports are open or
 * whether a fault's unit is served, are applied after the parse, when the order of the options no
 * longer matters.
 */
#include "simulator/main/sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "controller_protocol/register_map.h"
#include "controller_protocol/serial_line.h"
#include "simulator/plant/plant.h"

namespace sim {
namespace {

// Does not fit in 32 bits, hence INT64_C and a 64-bit target for --stop-answering-after.
constexpr int64_t kMaxStopAnsweringAfter = INT64_C(999999999999);

// Reads a plain decimal above low and up to high: low itself is refused, high is accepted. *value
// is written only on success, so a default already there survives a bad text.
bool ParseDecimal(const std::string& text, double low, double high, double* value) {
  // strtod alone would also take signs, exponents, hexadecimal, leading blanks, "inf" and "nan";
  // the character filter rules them out first.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // The filter still lets "1.2.3" and "." through. strtod stops at the second dot of the first and
  // converts nothing of the second, so *end is not the terminator in either case.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  if (!(parsed > low) || parsed > high) return false;
  *value = parsed;
  return true;
}

// "HOST:PORT" or "[IPV6]:PORT".
bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:1502"
  // gives host "::1" and port 1502. A colon in first place means an empty host and is refused,
  // which also makes host.front() below valid.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Three characters are the least that leave something between the brackets, so "[]" is
    // refused.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // An IPv6 address without brackets is refused, because in "::1:1502" the last group cannot be
    // told from a port.
    return false;
  }
  int64_t number = 0;
  // Address and port are stored together after this last check; a bad text leaves both as they
  // were. The host text itself is not examined here.
  if (!ParseInteger(text.substr(colon + 1), 0, 65535, &number)) return false;
  *address = host;
  *port = static_cast<uint16_t>(number);
  return true;
}

std::string Id(int64_t id) { return std::to_string(id); }

std::string Range(int64_t low, int64_t high) { return Id(low) + ".." + Id(high); }

// Stream formatting drops trailing zeros, so 0.5 prints as "0.5" where std::to_string would give
// "0.500000".
std::string Decimal(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The kinds as --fault writes them: "reply-delay=MS, stop-answering, ...";
// those of an RTU line (rtuOnly) or the others.
std::string FaultKindUsage(bool rtuOnly) {
  std::string list;
  for (const FaultKindRow& row : kFaultKinds) {
    // Two calls, one with true and one with false, split the table between them, so a kind added
    // to kFaultKinds turns up in exactly one of the two usage lists.
    if (row.rtuOnly != rtuOnly) continue;
    if (!list.empty()) list += ", ";
    list += row.name;
    // A kind with no value text is listed by its bare name, without "=".
    if (row.text[0] != '\0') list += std::string("=") + row.text;
  }
  return list;
}

// text in lines of at most width characters, broken between words, each
// after indent and ending in "\n".
std::string Wrap(const std::string& text, const std::string& indent, size_t width) {
  // Reading by words also folds runs of blanks and line breaks into single spaces. The width
  // leaves out the indent: 63 after a 29-column indent makes lines of up to 92 characters.
  std::istringstream words(text);
  std::string out, line, word;
  while (words >> word) {
    // The 1 is the space that would join the word to the line. A word longer than width is not cut
    // but gets a line to itself, as the test for an empty line keeps blank lines from being put
    // out before it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + indent + line + "\n";
}

// The command line as CLI11 is to read it: "--name=value" cut in two, so
// that an empty value after "=" stays a value of its own instead of taking
// the next argument; "--help=..." is --help, whatever follows.
std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The first '=' is the cut, so values may contain more of them: "--fault=3:phase-loss=a@5"
    // becomes "--fault" and "3:phase-loss=a@5".
    const size_t equals = argument.find('=');
    // Has to come before the general cut, which would leave the text after "=" as a stray argument
    // to be reported as unknown.
    if (argument.rfind("--help=", 0) == 0) {
      arguments.push_back("--help");
    } else if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      arguments.push_back(argument.substr(0, equals));
      arguments.push_back(argument.substr(equals + 1));
    } else {
      arguments.push_back(argument);
    }
  }
  return arguments;
}

}  // namespace

// Reads ids and ranges separated by commas and keeps them in the order written: "3,1-2" gives 3,
// 1, 2. That order matters, as coupling joins neighbours in the list. The result is collected in
// parsed and copied to *units at the end, so a refused list changes nothing there.
bool ParseUnitList(const std::string& text, std::vector<uint8_t>* units, std::string* error) {
  const std::string limits = Range(protocol::kMinUnitId, protocol::kMaxUnitId);
  // Indexed directly by unit id, with room for every value a uint8_t can hold.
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
    // A single id is treated as a range of one, so the loop below serves both forms; "8-8" is
    // accepted in the same way.
    if (dash == std::string::npos) last = first;
    if (last < first) {
      *error = "range '" + item + "' runs backwards";
      return false;
    }
    for (int64_t id = first; id <= last; ++id) {
      // Catches repeats across items as well as equal ones: "1-4,3" fails at the second 3.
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

// Limits, defaults and fault kinds are mostly put in from the constants and table rows that the
// parser uses too, so they follow a change there. Numbers written out in the text, such as the
// speed limit of 10000, have to be changed by hand in both places.
std::string SimUsage() {
  const FaultKindRow& delay = RowOf(FaultKind::ReplyDelay);
  const FaultKindRow& exception = RowOf(FaultKind::Exception);
  // As wide as the column in which the descriptions start, so that wrapped fault lists line up
  // with the text around them.
  const std::string column(29, ' ');
  return "usage: controller-sim [options]\n"
         "A simulated temperature controller that answers Modbus TCP and RTU (docs/register-map.md).\n"
         "  --listen ADDRESS:PORT      where to listen (default 127.0.0.1:1502; port 0 picks one)\n"
         "  --rtu-listen ADDRESS:PORT  serve Modbus RTU frames over TCP there (port 0 picks one)\n"
         "  --serial DEVICE            serve Modbus RTU on a serial line (/dev/ttyUSB0, COM3)\n"
         "  --pty                      serve Modbus RTU on a new pseudo-terminal (Linux)\n"
         "                             without --listen, --rtu-listen, --serial and --pty it listens\n"
         "                             on the --listen default; any of them together serve one plant\n"
         "  --baud N                   the line's baud rate, " + Range(protocol::kMinBaud, protocol::kMaxBaud) +
         " (default " + Id(kDefaultBaud) + ")\n"
         "  --framing F                the line's character framing, " + protocol::KnownCharacterFormats() +
         " (default 8E1);\n"
         "                             8N1 is common practice outside the rules, which ask for 2 stop\n"
         "                             bits without parity (8N2)\n"
         "  --turnaround-ms N          an RTU answer's wait on top of the 3.5-character silence after\n"
         "                             its request (1750 us above 19200 baud), 0.." + Id(kMaxTurnaroundMs) +
         " ms (default " + Id(kDefaultTurnaroundMs) + ")\n"
         "  --echo                     the serial line hands every byte it hears back at its pace,\n"
         "                             a request before its answer, as a two-wire RS-485 adapter\n"
         "                             does (--serial, --pty only)\n"
         "  --slave N                  one unit: the id answered (and 255 on Modbus TCP), " +
         Range(protocol::kMinUnitId, protocol::kMaxUnitId) + " (default 1)\n"
         "  --units LIST               a plant: one controller per unit id, such as 1-8 or 1,3,5-7;\n"
         "                             any other unit id gets exception 0x0B on Modbus TCP, silence\n"
         "                             on RTU\n"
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
         "  line faults                with an RTU transport, --fault also takes the link faults\n" +
         Wrap("of RTU answers: " + FaultKindUsage(true), column, 63) +
         "  --reply-delay-ms N         send every answer N ms late (" + Range(delay.low, delay.high) + ")\n"
         "  --stop-answering-after N   answer the first N requests in all, then read and never answer\n"
         "  --drop-after N             close each connection once it answered N requests\n"
         "  --exception ADDRESS:CODE   answer exception CODE (" + Range(exception.low, exception.high) +
         ") to every request touching\n"
         "                             register ADDRESS; repeatable\n"
         "  --fault UNIT:KIND[=VALUE]@SECONDS\n" +
         Wrap("switch a fault at a simulated time; UNIT a unit id, or * for the link faults; KIND " +
                  FaultKindUsage(false) + "; VALUE off clears it; repeatable",
              column, 63) +

         "  --version                  print the version and exit\n"
         "  --help                     this text\n";
}

// Handlers write into *options while the command line is still being read, so after a false return
// it may be half filled and should not be used. On true *error is left alone.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  // CLI11 finds the options and their values; the values are checked here,
  // so that every message says what the option expects in our words, and
  // the first bad one in the order given is the one reported.
  std::string firstBad;
  std::string unitsGiven;  // which of --slave and --units appeared
  // Runs parallel to options->scheduledFaults, entry f belonging to fault f, so that later checks
  // can quote the text as typed. This needs scheduledFaults to be empty on entry.
  std::vector<std::string> faultTexts;  // the text of each --fault
  bool listenGiven = false;
  bool serialGiven = false;
  bool ptyGiven = false;
  CLI::App app;
  // Without arguments this removes CLI11's own help flag, which would end the parse with an
  // exception; --help is then an ordinary flag that the caller acts on.
  app.set_help_flag();
  // Unknown arguments are collected for remaining() instead of throwing, which leaves the wording
  // of that error to the code below.
  app.allow_extras();
  app.add_flag("--help,-h", options->help);
  app.add_flag("--version", options->version);
  app.add_flag("--pty", ptyGiven);
  app.add_flag("--echo", options->modbus.echo);

  using Take = std::function<std::string(const std::string& name, const std::string& value)>;
  // Registers one option that takes a value. A handler returns an empty string when it has
  // accepted and stored the value, otherwise the whole error message. Since it runs at each
  // occurrence as it is read, complaints arise in command-line order and --fault or --exception
  // can be repeated.
  const auto option = [&](const std::string& name, const Take& take) {
    // name and take are copied because the callback runs during app.parse, long after this call
    // and its arguments are gone; firstBad lives until ParseSimOptions returns.
    app.add_option_function<std::string>(name, [&firstBad, name, take](const std::string& value) {
         // After the first complaint no further handler runs, so neither a later error nor a later
         // value replaces anything.
         if (firstBad.empty()) firstBad = take(name, value);
       })
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  const auto expected = [](const std::string& name, const std::string& what, const std::string& value) {
    return name + ": expected " + what + ", got '" + value + "'";
  };
  // Makes a handler that stores a non-empty name in the given field. The file is not opened here,
  // so a path that cannot be used shows up only when the program opens it.
  const auto fileName = [&](std::string* file) {
    return [&expected, file](const std::string& name, const std::string& value) {
      if (value.empty()) return expected(name, "a file name", value);
      *file = value;
      return std::string();
    };
  };
  // --reply-delay-ms, --drop-after, --exception: that fault switched on at
  // start-up; the value as its kind takes it.
  const auto initialFault = [&](FaultKind kind, std::string what) {
    // kind and what are parameters of a call that has ended by the time the handler runs, so they
    // are copied; expected and options outlast the parse and are captured by reference.
    return [&, kind, what](const std::string& name, const std::string& value) {
      FaultChange change;
      change.kind = kind;
      if (!ParseFaultValue(value, kind, &change)) return expected(name, what, value);
      // Repeats are appended, not replaced: two --exception options leave two changes, in the
      // order given.
      options->initialFaults.push_back(change);
      return std::string();
    };
  };
  ServerOptions& modbus = options->modbus;
  const FaultKindRow& delay = RowOf(FaultKind::ReplyDelay);
  const FaultKindRow& drop = RowOf(FaultKind::DropAfter);
  const FaultKindRow& exception = RowOf(FaultKind::Exception);

  option("--listen", [&](const std::string& name, const std::string& value) {
    // Remembered apart from the address, because a default address is there anyway and cannot show
    // whether Modbus TCP was asked for.
    listenGiven = true;
    if (ParseListen(value, &modbus.address, &modbus.port)) return std::string();
    return expected(name, "ADDRESS:PORT with a port 0..65535", value);
  });
  option("--rtu-listen", [&](const std::string& name, const std::string& value) {
    modbus.rtuTcp = true;
    if (ParseListen(value, &modbus.rtuAddress, &modbus.rtuPort)) return std::string();
    return expected(name, "ADDRESS:PORT with a port 0..65535", value);
  });
  option("--serial", [&](const std::string& name, const std::string& value) {
    serialGiven = true;
    if (value.empty()) return expected(name, "a serial device", value);
    modbus.line.device = value;
    return std::string();
  });
  option("--baud", [&](const std::string& name, const std::string& value) {
    int64_t number = 0;
    if (!ParseInteger(value, protocol::kMinBaud, protocol::kMaxBaud, &number)) {
      return expected(name, "a baud rate " + Range(protocol::kMinBaud, protocol::kMaxBaud), value);
    }
    modbus.line.baud = static_cast<int32_t>(number);
    return std::string();
  });
  option("--framing", [&](const std::string& name, const std::string& value) {
    if (protocol::ParseCharacterFormat(value, &modbus.line.format)) return std::string();
    return expected(name, "one of " + protocol::KnownCharacterFormats(), value);
  });
  option("--turnaround-ms", [&](const std::string& name, const std::string& value) {
    int64_t number = 0;
    if (!ParseInteger(value, 0, kMaxTurnaroundMs, &number)) {
      return expected(name, "milliseconds " + Range(0, kMaxTurnaroundMs), value);
    }
    modbus.turnaround = std::chrono::milliseconds(number);
    return std::string();
  });
  option("--slave", [&](const std::string& name, const std::string& value) {
    int64_t number = 0;
    if (!ParseInteger(value, protocol::kMinUnitId, protocol::kMaxUnitId, &number)) {
      return expected(name, "a unit id " + Range(protocol::kMinUnitId, protocol::kMaxUnitId), value);
    }
    // Replaces the whole list, so a repeated --slave leaves just the last id.
    options->units = {static_cast<uint8_t>(number)};
    unitsGiven = unitsGiven == "--units" ? "both" : name;
    return std::string();
  });
  option("--units", [&](const std::string& name, const std::string& value) {
    std::string why;
    if (!ParseUnitList(value, &options->units, &why)) return name + ": " + why;
    unitsGiven = unitsGiven == "--slave" ? "both" : name;
    return std::string();
  });
  option("--coupling", [&](const std::string& name, const std::string& value) {
    // The text holds no sign, so "above -1" is "0 or more".
    if (ParseDecimal(value, -1, kMaxCoupling, &options->coupling)) return std::string();
    return expected(name, "a coupling in 1/s, 0.." + Decimal(kMaxCoupling), value);
  });
  option("--speed", [&](const std::string& name, const std::string& value) {
    // The lower bound is exclusive, so a speed of 0, which would stop simulated time, is refused.
    if (ParseDecimal(value, 0, 10000, &modbus.speed)) return std::string();
    return expected(name, "a speed above 0 and at most 10000", value);
  });
  option("--trace", fileName(&options->traceFile));
  option("--memory", fileName(&options->memoryFile));
  option("--idle-timeout", [&](const std::string& name, const std::string& value) {
    if (ParseDecimal(value, 0, 86400, &modbus.idleSeconds)) return std::string();
    return expected(name, "seconds above 0, at most 86400", value);
  });
  option("--max-connections", [&](const std::string& name, const std::string& value) {
    int64_t number = 0;
    if (!ParseInteger(value, 1, 10000, &number)) return expected(name, "a number 1..10000", value);
    modbus.maxConnections = static_cast<int>(number);
    return std::string();
  });
  option("--reply-delay-ms",
         initialFault(FaultKind::ReplyDelay, "milliseconds " + Range(delay.low, delay.high)));
  option("--stop-answering-after", [&](const std::string& name, const std::string& value) {
    // 0 is a valid count and means that not even the first request is answered.
    if (ParseInteger(value, 0, kMaxStopAnsweringAfter, &modbus.stopAnsweringAfter)) return std::string();
    return expected(name, "a count", value);
  });
  option("--drop-after", initialFault(FaultKind::DropAfter, "a count " + Range(drop.low, drop.high)));
  option("--exception", initialFault(FaultKind::Exception, "ADDRESS:CODE, address 0..65535, code " +
                                                               Range(exception.low, exception.high)));
  option("--http", [&](const std::string& name, const std::string& value) {
    if (ParseListen(value, &options->httpAddress, &options->httpPort)) return std::string();
    return expected(name, "ADDRESS:PORT with a port 0..65535", value);
  });
  // The option name goes unused because messages from ParseScheduledFault already start with
  // "--fault: ". Whether the unit is served cannot be judged yet, as --units may still follow.
  option("--fault", [&](const std::string&, const std::string& value) {
    ScheduledFault fault;
    std::string why;
    if (!ParseScheduledFault(value, &fault, &why)) return why;
    options->scheduledFaults.push_back(fault);
    faultTexts.push_back(value);
    return std::string();
  });

  std::vector<std::string> arguments = Arguments(argc, argv);
  std::reverse(arguments.begin(), arguments.end());  // CLI11 reads from the back
  try {
    // A bad value does not throw: its message goes into firstBad and the parse runs on. The catch
    // is thus for errors of CLI11 itself, such as "--baud" as the last word, reported as "--baud:
    // missing its value".
    app.parse(arguments);
  } catch (const CLI::ParseError&) {
    // Only an option that ends the command line can miss its value; the
    // options before it have been read.
    *error = firstBad.empty() ? Arguments(argc, argv).back() + ": missing its value" : firstBad;
    return false;
  }
  // A bad value takes precedence over an unknown option, even one that stands earlier on the
  // command line.
  if (!firstBad.empty()) {
    *error = firstBad;
    return false;
  }
  // Also holds stray words without dashes, such as a value written after a flag that takes none.
  const std::vector<std::string> unknown = app.remaining();
  if (!unknown.empty()) {
    *error = "unknown option '" + unknown.front() + "' (try --help)";
    return false;
  }
  if (serialGiven && ptyGiven) {
    *error = "--serial and --pty: give one of them (one serial line)";
    return false;
  }
#if defined(_WIN32)
  if (ptyGiven) {
    *error = "--pty: pseudo-terminals exist on Linux only; give --serial COMn";
    return false;
  }
#endif
  // The check above leaves at most one of the two set, so the order of the tests does not matter.
  // This must stay ahead of the ServesRtu calls below, which are given modbus with its line
  // source.
  modbus.lineSource = serialGiven ? LineSource::Device : ptyGiven ? LineSource::Pty : LineSource::None;
  if (modbus.echo && modbus.lineSource == LineSource::None) {
    // Over TCP nobody hears the line: a transparent serial server does
    // not send a master's request back to it.
    *error = "--echo: only a serial line echoes: give --serial or --pty";
    return false;
  }
  // Without any transport named, Modbus TCP on its default address, as ever.
  modbus.mbap = listenGiven || !ServesRtu(modbus);
  // Only now are the units known, whichever option came first.
  for (size_t f = 0; f < options->scheduledFaults.size(); ++f) {
    const FaultChange& change = options->scheduledFaults[f].change;
    // A kind that exists only on an RTU line is refused when no RTU transport is open, instead of
    // being accepted without effect.
    if (RowOf(change.kind).rtuOnly && !ServesRtu(modbus)) {
      *error = "--fault: " + std::string(RowOf(change.kind).name) +
               " is a fault of an RTU line: give --rtu-listen, --serial or --pty, got '" + faultTexts[f] + "'";
      return false;
    }
    // Link faults carry no unit id, '*' being read as unit 0, so looking them up in the served
    // units would refuse each of them.
    if (RowOf(change.kind).scope != FaultScope::Unit) continue;
    // With --units 1-3, "5:sensor-break@10" ends here as "--fault: unit 5 is not served, got
    // '5:sensor-break@10'".
    if (std::find(options->units.begin(), options->units.end(), change.unit) == options->units.end()) {
      *error = "--fault: unit " + Id(change.unit) + " is not served, got '" + faultTexts[f] + "'";
      return false;
    }
  }
  if (unitsGiven == "both") {
    *error = "--slave and --units: give one of them (--slave N is --units N)";
    return false;
  }
  // Command lines with --help or --version pass through the same checks, so a bad option beside
  // them is still reported as an error.
  return true;
}

}  // namespace sim
