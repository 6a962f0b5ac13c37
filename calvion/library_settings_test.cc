/*
 * Checks ParseLibrarySettings on plain strings, so no test has to change the process environment.
 * A table of cases drives one parameterized test that compares the parsed fields and the number of
 * warnings, and a separate test checks the wording of one warning.
 */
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
  // Null stands for an unset variable, "" for one set to nothing.
  const char* log;
  const char* fail;
  bool debugLog;
  bool traceFrames;
  std::set<std::string> failing;
  // Counts one for each variable with a bad value, so 2 is the highest a row can expect.
  size_t warnings;
};

const SettingsCase kCases[] = {
    {"AllUnset", nullptr, nullptr, false, false, {}, 0},
    {"Debug", "debug", nullptr, true, false, {}, 0},
    {"DebugAnyCaseWithBlanks", " DEBUG ", nullptr, true, false, {}, 0},
    {"TraceIncludesDebug", "trace", nullptr, true, true, {}, 0},
    {"QuietLevel", "info", nullptr, false, false, {}, 0},
    {"UnknownLevel", "verbose", nullptr, false, false, {}, 1},
    {"EmptyCountsAsUnset", " ", "", false, false, {}, 0},
    {"OneFailure", nullptr, "Connect", false, false, {"Connect"}, 0},
    {"FailureList", nullptr, "Stop, LoadProgram,,", false, false, {"Stop", "LoadProgram"}, 0},
    {"UnknownNameDropsTheWholeList", nullptr, "Stop,Connnect", false, false, {}, 1},
    {"NamesAreCaseSensitive", nullptr, "connect", false, false, {}, 1},
    {"DestroyClientCannotFail", nullptr, "DestroyClient", false, false, {}, 1},
    {"EachBadValueWarnsOnce", "loud", "Nope", false, false, {}, 2},
};

// Keeps the test names readable where a runner lists them.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, ParsesOrFallsBackToTheDefaultWithOneWarning) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> warnings;
  const LibrarySettings settings = ParseLibrarySettings(c.log, c.fail, &warnings);
  EXPECT_EQ(settings.debugLog, c.debugLog);
  EXPECT_EQ(settings.traceFrames, c.traceFrames);
  // Compared as sets, so the order of names in the list does not matter.
  EXPECT_EQ(settings.failing, c.failing);
  EXPECT_EQ(warnings.size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           // GoogleTest needs these names unique and made of letters, digits and
                           // underscores, so a row's name may hold no blanks or dashes.
                           return std::string(info.param.name);
                         });

TEST(LibrarySettings, WarningNamesTheVariableAndItsValue) {
  std::vector<std::string> warnings;
  ParseLibrarySettings(nullptr, "Stop,Nope", &warnings);
  // An ASSERT, since warnings[0] below must exist.
  ASSERT_EQ(warnings.size(), 1u);
  // The whole value is quoted, then the one name that was refused.
  EXPECT_NE(warnings[0].find("QIR_SDK_SIM_FAIL=Stop,Nope names Nope"), std::string::npos)
      << warnings[0];
}

}  // namespace
}  // namespace calvion
