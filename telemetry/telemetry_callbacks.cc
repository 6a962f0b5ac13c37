#include "telemetry/telemetry_callbacks.h"

#include <iostream>
#include <mutex>

#include "telemetry/console_writer.h"
#include "telemetry/telemetry_printer.h"

std::int32_t g_programRunTelemetrySeq = 0;

void TelemetryCallback(const TemperatureTelemetry* telemetry) {
  if (telemetry == nullptr) return;
  std::lock_guard<std::mutex> lock(g_printMutex);
  // No line feed: the carriage return puts the next sample over this one, and
  // the trailing blanks cover what a longer previous line left behind.
  std::cout << "\r[监听] ";
  PrintTelemetryFieldsZh(std::cout, telemetry, TelemetryPrintLayout::SingleLine);
  std::cout << "    " << std::flush;
}

void TelemetryCallbackProgramRun(const TemperatureTelemetry* telemetry) {
  if (telemetry == nullptr) return;
  std::lock_guard<std::mutex> lock(g_printMutex);
  ++g_programRunTelemetrySeq;
  std::cout << "[程序运行 第" << g_programRunTelemetrySeq << "次采样] ";
  PrintTelemetryFieldsZh(std::cout, telemetry, TelemetryPrintLayout::SingleLine);
  std::cout << '\n' << std::flush;
}
