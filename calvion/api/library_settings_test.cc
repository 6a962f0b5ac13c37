#include "calvion/api/library_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace calvion {
namespace {

struct SettingsCase {
  const char* name;
  const char* logValue;
  const char* failValue;
  LogLevel log;
  std::set<std::string> failing;
  size_t warnings;
};

const SettingsCase kCases[] = {
    {"AllUnset", nullptr, nullptr, LogLevel::Off, {}, 0},
    {"Debug", "debug", nullptr, LogLevel::Debug, {}, 0},
    {"DebugAnyCaseWithBlanks", " DEBUG ", nullptr, LogLevel::Debug, {}, 0},
    {"TraceIncludesDebug", "trace", nullptr, LogLevel::Trace, {}, 0},
    {"QuietLevel", "info", nullptr, LogLevel::Off, {}, 0},
    {"UnknownLevel", "verbose", nullptr, LogLevel::Off, {}, 1},
    {"EmptyCountsAsUnset", " ", "", LogLevel::Off, {}, 0},
    {"OneFailure", nullptr, "Connect", LogLevel::Off, {"Connect"}, 0},
    {"FailureList", nullptr, "Stop, LoadProgram,,", LogLevel::Off, {"Stop", "LoadProgram"}, 0},
    {"UnknownNameDropsTheWholeList", nullptr, "Stop,Connnect", LogLevel::Off, {}, 1},
    {"NamesAreCaseSensitive", nullptr, "connect", LogLevel::Off, {}, 1},
    {"DestroyClientCannotFail", nullptr, "DestroyClient", LogLevel::Off, {}, 1},
    {"EachBadValueWarnsOnce", "loud", "Nope", LogLevel::Off, {}, 2},
};

// Keeps the test names readable where a runner lists them.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, ParsesOrFallsBackToTheDefaultWithOneWarning) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> warnings;
  const LibrarySettings settings = ParseLibrarySettings(c.logValue, c.failValue, &warnings);
  EXPECT_EQ(settings.log, c.log);
  EXPECT_EQ(settings.failing, c.failing);
  EXPECT_EQ(warnings.size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LibrarySettings, WarningNamesTheVariableAndItsValue) {
  std::vector<std::string> warnings;
  ParseLibrarySettings(nullptr, "Stop,Nope", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("QIR_SDK_SIM_FAIL=Stop,Nope names Nope"), std::string::npos)
      << warnings[0];
}

}  // namespace
}  // namespace calvion
