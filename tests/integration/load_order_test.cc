// Where the program finds calvion.dll: beside itself first, then by the
// system's search, and never beside itself when its own path is too long to
// be trusted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

// Connect fails so that a run ends right after the library was chosen; the
// double records which variant was loaded.
const std::vector<std::string> kArguments = {"127.0.0.1", "1502", "1", "0", "0"};
const DoubleSetup kStopAtConnect{"Connect"};

TEST(LoadOrder, TheLibraryBesideTheProgramWinsOverTheSearchPath) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path elsewhere = sandbox.MakeDirectory("elsewhere");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::Recording, bin);
  sandbox.InstallLibrary(Library::WithoutStop, elsewhere);

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {elsewhere});

  EXPECT_EQ(run.err, "[失败] Connect\n");
  EXPECT_EQ(run.log.Nth("Loaded").arguments, "recording");
  EXPECT_EQ(run.log.Count("Loaded"), 1);
}

TEST(LoadOrder, WithoutALibraryBesideItTheSearchPathFindsOneSilently) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path elsewhere = sandbox.MakeDirectory("elsewhere");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::Recording, elsewhere);

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {elsewhere});

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] Connect\n");  // nothing about the first attempt
  EXPECT_EQ(run.log.Nth("Loaded").arguments, "recording");
  EXPECT_EQ(run.log.Count("Loaded"), 1);
}

TEST(LoadOrder, AFileOnTheSearchPathThatIsNoLibraryIsReportedAsSuch) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path elsewhere = sandbox.MakeDirectory("elsewhere");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::NotALibrary, elsewhere);

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {elsewhere});

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=193\n");
}

// As on Windows, the search by name looks beside the program first, and the
// file it finds there ends the search even when it is no library.
TEST(LoadOrder, ABrokenLibraryBesideTheProgramIsNotPassedOver) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path elsewhere = sandbox.MakeDirectory("elsewhere");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::NotALibrary, bin);
  sandbox.InstallLibrary(Library::Recording, elsewhere);

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {elsewhere});

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=193\n");
  EXPECT_EQ(run.log.Count("Loaded"), 0);
}

// Anyone may write to the directory the program is started from: a library
// planted there is never loaded.
TEST(LoadOrder, ALibraryInTheWorkingDirectoryIsNotLoaded) {
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path program = sandbox.InstallProgram(bin);
  sandbox.InstallLibrary(Library::Recording, sandbox.root());

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect);

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=126\n");
  EXPECT_EQ(run.log.Count("Loaded"), 0);
}

// The program's own path in a 260-byte buffer: up to 259 bytes it is used,
// from 260 on it counts as truncated and only the search path is tried.
// Beside the program lies the variant without Stop, on the search path the
// recording double; which one reports shows which one was loaded.
class LongProgramPath : public testing::TestWithParam<int> {};

fs::path DirectoryForProgramPathLength(const Sandbox& sandbox, const std::string& programName,
                                       std::size_t length) {
  fs::path directory = sandbox.MakeDirectory("deep");
  auto lengthWith = [&](const fs::path& dir) { return PathLengthSeenByProgram(dir / programName); };
  if (lengthWith(directory) + 2 > length) ADD_FAILURE() << "temporary directory too deep already";
  // Each component adds its name and a separator.
  while (length - lengthWith(directory) > 203) directory /= std::string(200, 'd');
  std::size_t missing = length - lengthWith(directory);
  if (missing > 201) {
    directory /= std::string(100, 'd');
    missing -= 101;
  }
  directory /= std::string(missing - 1, 'd');
  fs::create_directories(directory);
  return directory;
}

TEST_P(LongProgramPath, DecidesWhetherTheProgramsDirectoryIsUsed) {
  const std::size_t length = static_cast<std::size_t>(GetParam());
#ifdef _WIN32
  // Windows starts no program from a path this long without the long-path
  // opt-in, and its bare-name search looks in the program's directory anyway.
  if (length >= 260) GTEST_SKIP() << "a program path of 260 bytes or more cannot be started on Windows";
#endif
  Sandbox sandbox;
  const fs::path searched = sandbox.MakeDirectory("searched");
  sandbox.InstallLibrary(Library::Recording, searched);
  const std::string programName = fs::path(SONDEX_PROGRAM).filename().string();
  const fs::path deep = DirectoryForProgramPathLength(sandbox, programName, length);
  const fs::path program = sandbox.InstallProgram(deep);
  ASSERT_EQ(PathLengthSeenByProgram(program), length);
  sandbox.InstallLibrary(Library::WithoutStop, deep);

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {searched});

  EXPECT_EQ(run.exitCode, 1);
  if (length <= 259) {
    EXPECT_EQ(run.err, "[失败] 无法取得导出函数: Stop\n");
    EXPECT_EQ(run.log.Calls(), (std::vector<std::string>{"Loaded without-stop", "Unloaded"}));
  } else {
    EXPECT_EQ(run.err, "[失败] Connect\n");
    EXPECT_EQ(run.log.Nth("Loaded").arguments, "recording");
    EXPECT_EQ(run.log.Count("Loaded"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, LongProgramPath, testing::Values(259, 260, 300));

}  // namespace
}  // namespace integration
