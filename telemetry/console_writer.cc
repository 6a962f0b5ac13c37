/*
 * Both streams share one mutex, so a line for standard error also waits for a line in progress on
 * standard output.
 */
#include "telemetry/console_writer.h"

#include <iostream>

std::mutex g_printMutex;

void WriteStdoutLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_printMutex);
  // The line feed is joined to text first, so one insertion carries both.
  std::cout << text + '\n' << std::flush;
}

void WriteStderrLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_printMutex);
  std::cerr << text + '\n' << std::flush;
}

void WriteStdout(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_printMutex);
  std::cout << text;
}
