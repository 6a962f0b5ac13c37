/*
 * Turns the command line into the run's settings, and the settings into the lines printed at
 * start.
 */
#include "app/run_settings.h"

#include <cstdlib>

#include "app/message.h"

RunSettings ReadRunSettings(int argc, const char* const* argv) {
  RunSettings settings;
  // An argc of 0 gives -1 here, so no argument is read and the defaults stay.
  const int given = argc - 1;
  if (given >= 1) settings.ip = argv[1];
  // A text without digits gives 0, not the default.
  if (given >= 2) settings.port = std::atoi(argv[2]);
  if (given >= 3) settings.slaveId = std::atoi(argv[3]);
  if (given >= 4) settings.sampleSeconds = std::atoi(argv[4]);
  if (given >= 5) settings.holdSeconds = std::atoi(argv[5]);
  if (given >= 6) settings.setPointCelsius = std::atof(argv[6]);
  // SampleRunTelemetry skips its wait on exactly 0, so a negative time must not reach it.
  if (settings.sampleSeconds < 0) settings.sampleSeconds = 0;
  return settings;
}

std::string BannerLine() {
  return "=== sondex（监听→定点→ClearAllPages→LoadProgram→Start→采样→Stop）===";
}

std::string TargetLine(const RunSettings& s) {
  return Message("目标: ", s.ip, ":", s.port, "  从站=", s.slaveId,
                 "  程序运行后采样=", s.sampleSeconds, "s",
                 "  定点保持=", s.holdSeconds, "s @", s.setPointCelsius, "℃");
}

std::string UsageLine() {
  return "用法: sondex.exe [IP] [端口] [从站] [采样秒数] [定点保持秒] [定点设定℃]";
}
