/*
 * Checks how command-line texts become settings and how the start-up lines print them. The cases
 * go through Read, which supplies the program name, so each lists just the user's arguments. The
 * default address is tested for its form and otherwise taken from RunSettings{}, so a new private
 * default needs no change here.
 */
#include "app/run_settings.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Takes the vector by value to insert the program name at index 0. The array has no closing null
// pointer, which is enough because ReadRunSettings goes by argc alone.
RunSettings Read(std::vector<const char*> args) {
  args.insert(args.begin(), "sondex");
  return ReadRunSettings(static_cast<int>(args.size()), args.data());
}

bool IsPrivateIpv4(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

struct SettingsCase {
  const char* name;
  std::vector<const char*> args;
  const char* ip;  // nullptr: the built-in default address
  std::int32_t port;
  std::int32_t slaveId;
  std::int32_t sampleSeconds;
  std::int32_t holdSeconds;
  double setPointCelsius;
};

TEST(ReadRunSettingsTest, DefaultAddressIsAPrivateDottedIpv4) {
  const RunSettings settings = Read({});
  EXPECT_TRUE(IsPrivateIpv4(settings.ip)) << settings.ip;
}

TEST(ReadRunSettingsTest, ReadsArgumentsAsAtoiAndAtofDo) {
  // After the arguments, a row gives the expected address, port, slave, sampling, hold and
  // set-point, in the order of the fields above.
  const std::vector<SettingsCase> cases = {
      {"no arguments", {}, nullptr, 502, 1, 300, 60, 50.0},
      {"only the address", {"127.0.0.1"}, "127.0.0.1", 502, 1, 300, 60, 50.0},
      {"address, port and slave", {"127.0.0.1", "1502", "7"}, "127.0.0.1", 1502, 7, 300, 60, 50.0},
      {"port without digits", {"127.0.0.1", "abc"}, "127.0.0.1", 0, 1, 300, 60, 50.0},
      {"empty port", {"127.0.0.1", ""}, "127.0.0.1", 0, 1, 300, 60, 50.0},
      {"digits then letters", {"127.0.0.1", "12ab", "3x"}, "127.0.0.1", 12, 3, 300, 60, 50.0},
      {"negative sampling becomes 0", {"h", "1", "2", "-5"}, "h", 1, 2, 0, 60, 50.0},
      {"negative hold is kept", {"h", "1", "2", "10", "-5"}, "h", 1, 2, 10, -5, 50.0},
      {"slave kept in full", {"h", "502", "300"}, "h", 502, 300, 300, 60, 50.0},
      {"set-point digits then letters", {"h", "1", "2", "3", "4", "37.5abc"}, "h", 1, 2, 3, 4, 37.5},
      {"set-point without digits", {"h", "1", "2", "3", "4", "warm"}, "h", 1, 2, 3, 4, 0.0},
      {"leading blanks skipped", {"h", "  42", "\t 9", " 15", "  -7", " \t12.5"}, "h", 42, 9, 15, -7, 12.5},
      {"seventh and later ignored", {"h", "1", "2", "3", "4", "5.5", "999", "x"}, "h", 1, 2, 3, 4, 5.5},
      {"address used unchanged", {" not an address "}, " not an address ", 502, 1, 300, 60, 50.0},
  };
  const std::string defaultIp = RunSettings{}.ip;
  for (const SettingsCase& c : cases) {
    // Names the failing row, since all rows share the same expectation lines.
    SCOPED_TRACE(c.name);
    const RunSettings s = Read(c.args);
    EXPECT_EQ(c.ip != nullptr ? std::string(c.ip) : defaultIp, s.ip);
    EXPECT_EQ(c.port, s.port);
    EXPECT_EQ(c.slaveId, s.slaveId);
    EXPECT_EQ(c.sampleSeconds, s.sampleSeconds);
    EXPECT_EQ(c.holdSeconds, s.holdSeconds);
    // Exact comparison works because the set-points used, such as 37.5 and 12.5, have exact binary
    // forms.
    EXPECT_EQ(c.setPointCelsius, s.setPointCelsius);
  }
}

TEST(TargetLineTest, EchoesTheSettingsExactly) {
  struct LineCase {
    std::vector<const char*> args;
    std::string line;
  };
  const std::string defaultIp = RunSettings{}.ip;
  // The rows cover values as kept after reading: sampling -5 prints as 0s while hold -5 stays, and
  // 1234567 is rounded to six significant digits.
  const std::vector<LineCase> cases = {
      {{}, "目标: " + defaultIp + ":502  从站=1  程序运行后采样=300s  定点保持=60s @50℃"},
      {{"127.0.0.1", "abc", "300", "-5", "-5", "37.5abc"},
       "目标: 127.0.0.1:0  从站=300  程序运行后采样=0s  定点保持=-5s @37.5℃"},
      {{"10.0.0.9", "1502", "-3", "0", "0", "37.25"},
       "目标: 10.0.0.9:1502  从站=-3  程序运行后采样=0s  定点保持=0s @37.25℃"},
      {{"h", "1", "2", "3", "4", "1234567"},
       "目标: h:1  从站=2  程序运行后采样=3s  定点保持=4s @1.23457e+06℃"},
      {{"h", "1", "2", "3", "4", "-0.5"}, "目标: h:1  从站=2  程序运行后采样=3s  定点保持=4s @-0.5℃"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(c.line, TargetLine(Read(c.args)));
  }
}

TEST(StartupLinesTest, BannerAndUsageAreExact) {
  EXPECT_EQ("=== sondex（监听→定点→ClearAllPages→LoadProgram→Start→采样→Stop）===", BannerLine());
  EXPECT_EQ("用法: sondex.exe [IP] [端口] [从站] [采样秒数] [定点保持秒] [定点设定℃]", UsageLine());
}

}  // namespace
