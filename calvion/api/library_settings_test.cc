/*
 * Checks how values of the environment variables become settings, warnings and log lines. The
 * tests hand strings to ParseLibrarySettings through SettingValues, so they neither read nor
 * change the real environment. Two tables drive the parsing: one for the log level and the list of
 * failing entry points, one for the three numbers with their bounds. The remaining tests check a
 * warning's text, the tuning and response time-out that result, the record file's name, and the
 * lines SettingLines builds from them.
 */
#include "calvion/api/library_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace calvion {
namespace {

// One row gives the two raw values, null for an unset variable, then the level, the failing names
// and the number of warnings expected from them.
struct SettingsCase {
  const char* name;
  const char* logValue;
  const char* failValue;
  LogLevel log;
  std::set<std::string> failing;
  size_t warnings;
};

// A quiet level and an unknown one both end as Off; the warning count tells them apart, 0 for
// "info" and 1 for "verbose". In the same way, an empty failing set with one warning means that
// the list was rejected, and with none that there was no list.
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

// The number and record variables stay null in this table, so the warnings counted come from the
// level and the failure list alone.
TEST_P(SettingsTable, ParsesOrFallsBackToTheDefaultWithOneWarning) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> warnings;
  SettingValues values;
  values.log = c.logValue;
  values.fail = c.failValue;
  const LibrarySettings settings = ParseLibrarySettings(values, &warnings);
  EXPECT_EQ(settings.log, c.log);
  EXPECT_EQ(settings.failing, c.failing);
  EXPECT_EQ(warnings.size(), c.warnings);
}

// The third argument names each test after its row. GoogleTest wants such names unique and without
// blanks or punctuation, which is why the rows are named in one run of letters.
INSTANTIATE_TEST_SUITE_P(Environment, SettingsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           return std::string(info.param.name);
                         });

// The warning quotes the whole value but singles out the name at fault, here Nope, while Stop is a
// good name.
TEST(LibrarySettings, WarningNamesTheVariableAndItsValue) {
  std::vector<std::string> warnings;
  SettingValues values;
  values.fail = "Stop,Nope";
  ParseLibrarySettings(values, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("QIR_SDK_SIM_FAIL=Stop,Nope names Nope"), std::string::npos)
      << warnings[0];
}

// The slow link's three numbers: each value, its bounds, and what a bad one
// says and falls back to.
enum class Number { ResponseTimeout, RequestGap, ReadRetries };

// One row sets a single variable. The expected warning is the complete text, so a change of
// wording in the parser has to be made here too.
struct NumberCase {
  const char* name;
  Number number;
  const char* value;
  std::optional<int32_t> parsed;  // nullopt: unset, the default holds
  const char* warning;            // "" for none
};

// The rows sit on both sides of the bounds: 60000 is taken and 60001 refused, 5 retries are taken
// and 6 refused. Zero is good for the gap and the retries but too low for the response time-out,
// whose range starts at 1. The value of twenty digits is refused by its length before any
// conversion, so it cannot overflow.
const NumberCase kNumbers[] = {
    {"ResponseTimeout", Number::ResponseTimeout, "5000", 5000, ""},
    {"ResponseTimeoutLowest", Number::ResponseTimeout, "1", 1, ""},
    {"ResponseTimeoutHighestWithBlanks", Number::ResponseTimeout, " 60000 ", 60000, ""},
    {"ResponseTimeoutZero", Number::ResponseTimeout, "0", std::nullopt,
     "QIR_SDK_RESPONSE_TIMEOUT_MS=0 is not a whole number in 1..60000; the program's response "
     "time-out holds"},
    {"ResponseTimeoutAboveRange", Number::ResponseTimeout, "60001", std::nullopt,
     "QIR_SDK_RESPONSE_TIMEOUT_MS=60001 is not a whole number in 1..60000; the program's response "
     "time-out holds"},
    {"ResponseTimeoutWithUnit", Number::ResponseTimeout, "5s", std::nullopt,
     "QIR_SDK_RESPONSE_TIMEOUT_MS=5s is not a whole number in 1..60000; the program's response "
     "time-out holds"},
    {"ResponseTimeoutHuge", Number::ResponseTimeout, "99999999999999999999", std::nullopt,
     "QIR_SDK_RESPONSE_TIMEOUT_MS=99999999999999999999 is not a whole number in 1..60000; the "
     "program's response time-out holds"},
    {"ResponseTimeoutBlank", Number::ResponseTimeout, "  ", std::nullopt, ""},
    {"RequestGapZero", Number::RequestGap, "0", 0, ""},
    {"RequestGapHighest", Number::RequestGap, "10000", 10000, ""},
    {"RequestGapNegative", Number::RequestGap, "-5", std::nullopt,
     "QIR_SDK_REQUEST_GAP_MS=-5 is not a whole number in 0..10000; no gap beyond a line's silent "
     "interval"},
    {"RequestGapAboveRange", Number::RequestGap, "10001", std::nullopt,
     "QIR_SDK_REQUEST_GAP_MS=10001 is not a whole number in 0..10000; no gap beyond a line's "
     "silent interval"},
    {"RequestGapFraction", Number::RequestGap, "2.5", std::nullopt,
     "QIR_SDK_REQUEST_GAP_MS=2.5 is not a whole number in 0..10000; no gap beyond a line's silent "
     "interval"},
    {"ReadRetriesZero", Number::ReadRetries, "0", 0, ""},
    {"ReadRetriesHighest", Number::ReadRetries, "5", 5, ""},
    {"ReadRetriesAboveRange", Number::ReadRetries, "6", std::nullopt,
     "QIR_SDK_READ_RETRIES=6 is not a whole number in 0..5; no retries"},
    {"ReadRetriesWord", Number::ReadRetries, "two", std::nullopt,
     "QIR_SDK_READ_RETRIES=two is not a whole number in 0..5; no retries"},
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, ParsesWithinItsBoundsOrWarnsOnceAndKeepsTheDefault) {
  const NumberCase& c = GetParam();
  // The conditional below picks one of three members of the same type and so yields the member
  // itself, which the assignment then sets. The other two stay null.
  SettingValues values;
  (c.number == Number::ResponseTimeout ? values.responseTimeoutMs
   : c.number == Number::RequestGap    ? values.requestGapMs
                                       : values.readRetries) = c.value;
  std::vector<std::string> warnings;
  const LibrarySettings settings = ParseLibrarySettings(values, &warnings);
  // Selected by the same number as the input above, so a value stored in the wrong setting shows
  // up as unset here.
  const std::optional<int32_t> parsed = c.number == Number::ResponseTimeout ? settings.responseTimeoutMs
                                        : c.number == Number::RequestGap    ? settings.requestGapMs
                                                                            : settings.readRetries;
  // Compares optionals, so a parsed 0 does not pass for unset: "0" as a gap must give 0, and "0"
  // as a response time-out must give nullopt.
  EXPECT_EQ(parsed, c.parsed);
  if (c.warning[0] == '\0') {
    // warnings[0] is evaluated only if the expectation fails, and then the vector has at least one
    // element.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  } else {
    // An ASSERT, because the next line would index an empty vector if no warning came.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.warning);
  }
  // The others stay unset whatever this one held.
  const int set = settings.responseTimeoutMs.has_value() + settings.requestGapMs.has_value() +
                  settings.readRetries.has_value();
  // has_value counts as 0 or 1 in the sum, so a good value gives 1 and a rejected or blank one
  // gives 0.
  EXPECT_EQ(set, c.parsed ? 1 : 0);
}

// Environment is also the prefix of the other table; the differing fixture names keep the two sets
// of tests apart.
INSTANTIATE_TEST_SUITE_P(Environment, NumberTable, ::testing::ValuesIn(kNumbers),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                           return std::string(info.param.name);
                         });

// What the link and the client get, and the debug log's lines about it.
TEST(LibrarySettings, TuningAndResponseTimeOutAndTheirLogLines) {
  std::vector<std::string> warnings;
  SettingValues none;
  // With nothing set, the gap and the retries are 0, the time-out is the 1000 ms asked for, and
  // the log gets no line.
  const LibrarySettings unset = ParseLibrarySettings(none, &warnings);
  EXPECT_EQ(unset.Tuning().requestGap, std::chrono::milliseconds(0));
  EXPECT_EQ(unset.Tuning().readRetries, 0);
  EXPECT_EQ(unset.ResponseTimeoutMs(1000), 1000);
  EXPECT_TRUE(SettingLines(unset, 1000).empty());

  SettingValues values;
  values.responseTimeoutMs = "5000";
  values.requestGapMs = "20";
  values.readRetries = "2";
  const LibrarySettings set = ParseLibrarySettings(values, &warnings);
  // The same vector went through the parse of the unset values, so this also shows that unset
  // variables give no warning.
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(set.Tuning().requestGap, std::chrono::milliseconds(20));
  EXPECT_EQ(set.Tuning().readRetries, 2);
  // The operator's 5000 wins over the 1000 that the program asked for.
  EXPECT_EQ(set.ResponseTimeoutMs(1000), 5000);
  const std::vector<std::string> expected = {
      "QIR_SDK_RESPONSE_TIMEOUT_MS=5000: the response time-out is 5000 ms (the program asked for "
      "1000)",
      "QIR_SDK_REQUEST_GAP_MS=20: 20 ms of quiet before every request (on a serial line on top of "
      "its silent interval)",
      "QIR_SDK_READ_RETRIES=2: a read that timed out or got a bad answer is sent again up to 2 "
      "times; a write never"};
  // Compares the order as well as the text: response time-out, gap, retries. The log line still
  // mentions the 1000 that was overruled.
  EXPECT_EQ(SettingLines(set, 1000), expected);
}

TEST(LibrarySettings, RecordFileIsNamedAsGivenAndBlankIsUnset) {
  std::vector<std::string> warnings;
  struct Case {
    const char* value;
    std::optional<std::string> path;
  };
  // A blank inside the name, as in "my run.csv", is part of it, while a value of nothing but
  // blanks counts as unset.
  const Case cases[] = {{nullptr, std::nullopt},
                        {"", std::nullopt},
                        {"  ", std::nullopt},
                        {"run.csv", "run.csv"},
                        {"my run.csv", "my run.csv"}};
  for (const Case& c : cases) {
    SettingValues values;
    values.record = c.value;
    const LibrarySettings settings = ParseLibrarySettings(values, &warnings);
    EXPECT_EQ(settings.recordPath, c.path) << (c.value ? c.value : "(unset)");
    // The record path is the one setting given here, so the number of lines is 1 with a path and 0
    // without.
    EXPECT_EQ(SettingLines(settings, 1000).size(), c.path ? 1u : 0u);
  }
  // Checked once after the loop, as the cases share the vector: a blank file name is dropped
  // without a warning.
  EXPECT_TRUE(warnings.empty());
  SettingValues values;
  values.record = "run.csv";
  EXPECT_EQ(SettingLines(ParseLibrarySettings(values, &warnings), 1000),
            std::vector<std::string>{
                "QIR_SDK_RECORD=run.csv: a row per telemetry record delivered is appended to "
                "run.csv"});
}

}  // namespace
}  // namespace calvion
