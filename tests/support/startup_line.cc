/*
 * Reads a process's output line by line against one overall deadline, then parses a port from the
 * text after the matched prefix.
 */
#include "tests/support/startup_line.h"

#include <chrono>

namespace testsupport {

StartupLine WaitForStartupLine(BackgroundProcess& process, const std::vector<std::string>& prefixes,
                               int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
  StartupLine found;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0; the + 1 still gives ReadLine 1.
    if (left.count() < 0 || !process.ReadLine(static_cast<int>(left.count()) + 1, &line)) {
      return found;
    }
    for (const std::string& prefix : prefixes) {
      // Position 0 limits the match to the line's start, so "rtu listening on " never matches
      // "listening on ".
      if (line.rfind(prefix, 0) == 0) {
        found.prefix = prefix;
        found.line = line;
        found.rest = line.substr(prefix.size());
        found.port = PortOfAddress(found.rest);
        return found;
      }
    }
    found.before += "\n" + line;
  }
}

uint16_t PortOfAddress(const std::string& address) {
  const size_t colon = address.rfind(':');
  // A colon plus five digits is 6 characters, so port stays within 99999 and cannot overflow.
  if (colon == std::string::npos || colon + 1 == address.size() || address.size() - colon > 6) {
    return 0;
  }
  long port = 0;
  for (size_t i = colon + 1; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return 0;
    port = port * 10 + (address[i] - '0');
  }
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace testsupport
