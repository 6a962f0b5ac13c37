// How a server under test says it serves, and the wait for it: once a
// transport is open the server prints one line for it on its standard
// output,
//   "listening on ADDRESS:PORT"            Modbus TCP (controller-sim, the
//                                          Python servers of tests/servers)
//   "rtu listening on ADDRESS:PORT"        Modbus RTU frames over TCP
//   "serial line on PATH"                  Modbus RTU on a serial line or a
//                                          pseudo-terminal
//   "front panel on http://ADDRESS:PORT/"  controller-sim's front panel
// Any platform; one thread drives the process.
#ifndef SONDEX_TESTS_SUPPORT_STARTUP_LINE_H_
#define SONDEX_TESTS_SUPPORT_STARTUP_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

inline constexpr char kListeningOn[] = "listening on ";
inline constexpr char kRtuListeningOn[] = "rtu listening on ";
inline constexpr char kSerialLineOn[] = "serial line on ";
inline constexpr char kFrontPanelOn[] = "front panel on ";

struct StartupLine {
  std::string prefix;  // the prefix it begins with; empty when none came
  std::string line;    // the whole line
  std::string rest;    // what follows the prefix: "127.0.0.1:1502", "/dev/pts/3"
  uint16_t port = 0;   // PortOfAddress(rest)
  std::string before;  // the lines skipped before it, each after a "\n"
};

// Reads process's lines for up to timeoutMs in all until one begins with one
// of prefixes, skipping the others.  prefix is empty when none came in time
// or the output ended; before then holds what came instead.
StartupLine WaitForStartupLine(BackgroundProcess& process, const std::vector<std::string>& prefixes,
                               int timeoutMs);

// The PORT of "ADDRESS:PORT", digits only, 1..65535; 0 for anything else.
uint16_t PortOfAddress(const std::string& address);

}  // namespace testsupport

#endif  // SONDEX_TESTS_SUPPORT_STARTUP_LINE_H_
