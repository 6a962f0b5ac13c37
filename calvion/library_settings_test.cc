#include "calvion/library_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace calvion {
namespace {

struct SettingsCase {
  const char* name;
  const char* log;
  const char* speed;
  const char* fail;
  bool debugLog;
  double simSpeed;
  std::set<std::string> failing;
  size_t warnings;
};

const SettingsCase kCases[] = {
    {"AllUnset", nullptr, nullptr, nullptr, false, 1, {}, 0},
    {"Debug", "debug", nullptr, nullptr, true, 1, {}, 0},
    {"DebugAnyCaseWithBlanks", " DEBUG ", nullptr, nullptr, true, 1, {}, 0},
    {"QuietLevel", "info", nullptr, nullptr, false, 1, {}, 0},
    {"UnknownLevel", "verbose", nullptr, nullptr, false, 1, {}, 1},
    {"EmptyCountsAsUnset", "", " ", "", false, 1, {}, 0},
    {"Speed", nullptr, "100", nullptr, false, 100, {}, 0},
    {"FractionalSpeed", nullptr, "0.5", nullptr, false, 0.5, {}, 0},
    {"SpeedWithTrailingText", nullptr, "100x", nullptr, false, 1, {}, 1},
    {"ZeroSpeed", nullptr, "0", nullptr, false, 1, {}, 1},
    {"NegativeSpeed", nullptr, "-3", nullptr, false, 1, {}, 1},
    {"SpeedNotANumber", nullptr, "nan", nullptr, false, 1, {}, 1},
    {"SpeedTooHigh", nullptr, "20000", nullptr, false, 1, {}, 1},
    {"OneFailure", nullptr, nullptr, "Connect", false, 1, {"Connect"}, 0},
    {"FailureList", nullptr, nullptr, "Stop, LoadProgram,,", false, 1, {"Stop", "LoadProgram"}, 0},
    {"UnknownNameDropsTheWholeList", nullptr, nullptr, "Stop,Connnect", false, 1, {}, 1},
    {"NamesAreCaseSensitive", nullptr, nullptr, "connect", false, 1, {}, 1},
    {"DestroyClientCannotFail", nullptr, nullptr, "DestroyClient", false, 1, {}, 1},
    {"EachBadValueWarnsOnce", "loud", "fast", "Nope", false, 1, {}, 3},
};

// Keeps the test names readable where a runner lists them.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, ParsesOrFallsBackToTheDefaultWithOneWarning) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> warnings;
  const LibrarySettings settings = ParseLibrarySettings(c.log, c.speed, c.fail, &warnings);
  EXPECT_EQ(settings.debugLog, c.debugLog);
  EXPECT_DOUBLE_EQ(settings.simSpeed, c.simSpeed);
  EXPECT_EQ(settings.failing, c.failing);
  EXPECT_EQ(warnings.size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LibrarySettings, WarningNamesTheVariableAndItsValue) {
  std::vector<std::string> warnings;
  ParseLibrarySettings(nullptr, "fast", nullptr, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("QIR_SDK_SIM_SPEED=fast"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace calvion
