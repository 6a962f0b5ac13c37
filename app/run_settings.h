#ifndef SONDEX_APP_RUN_SETTINGS_H_
#define SONDEX_APP_RUN_SETTINGS_H_

#include <cstdint>
#include <string>

// The six run values, filled once from the command line.
struct RunSettings {
  std::string ip = "192.168.10.20";
  std::int32_t port = 502;
  std::int32_t slaveId = 1;
  std::int32_t sampleSeconds = 300;  // never negative
  std::int32_t holdSeconds = 60;     // may be 0 or negative: no hold
  double setPointCelsius = 50.0;
};

// Reads up to six positional arguments after argv[0] as atoi/atof read them;
// absent ones keep their defaults, later ones are ignored.
RunSettings ReadRunSettings(int argc, const char* const* argv);

// The banner, target and usage lines, without their line feeds.
std::string BannerLine();
std::string TargetLine(const RunSettings& settings);
std::string UsageLine();

#endif  // SONDEX_APP_RUN_SETTINGS_H_
