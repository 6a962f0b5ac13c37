/*
 * Joins prefix, text and newline in memory, then writes and flushes them together.
 */
#include "calvion/debug_log.h"

#include <cstdio>

namespace calvion {

void WriteLogLine(const std::string& text) {
  const std::string line = "[calvion] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace calvion
