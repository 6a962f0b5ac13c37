// Where the program finds calvion.dll: beside itself first, then by the
// system's search, and never beside itself when its own path is too long to
// be trusted.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/sondex_run.h"

namespace integration {
namespace {

// Connect fails so that a run ends right after the library was chosen; the
// double records which variant was loaded.
const std::vector<std::string> kArguments = {"127.0.0.1", "1502", "1", "0", "0"};
const DoubleSetup kStopAtConnect{"Connect"};

// What lies where the program might look, and what the run shows: the
// failure line, and which double reported that it was loaded (none: nothing
// was loaded).
struct Layout {
  const char* name;
  std::optional<Library> besideTheProgram;
  std::optional<Library> onTheSearchPath;
  std::optional<Library> inTheWorkingDirectory;
  const char* err;
  const char* loaded;
};

const char kNoLibrary193[] =
    "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=193\n";
const char kNoLibrary126[] =
    "[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=126\n";

const Layout kLayouts[] = {
    {"TheLibraryBesideTheProgramWinsOverTheSearchPath", Library::Recording, Library::WithoutStop,
     std::nullopt, "[失败] Connect\n", "recording"},
    // Nothing is said about the first attempt.
    {"WithoutALibraryBesideItTheSearchPathFindsOneSilently", std::nullopt, Library::Recording,
     std::nullopt, "[失败] Connect\n", "recording"},
    {"AFileOnTheSearchPathThatIsNoLibraryIsReportedAsSuch", std::nullopt, Library::NotALibrary,
     std::nullopt, kNoLibrary193, nullptr},
    // As on Windows, the search by name looks beside the program first, and
    // the file it finds there ends the search even when it is no library.
    {"ABrokenLibraryBesideTheProgramIsNotPassedOver", Library::NotALibrary, Library::Recording,
     std::nullopt, kNoLibrary193, nullptr},
    // Anyone may write to the directory the program is started from: a
    // library planted there is never loaded.
    {"ALibraryInTheWorkingDirectoryIsNotLoaded", std::nullopt, std::nullopt, Library::Recording,
     kNoLibrary126, nullptr},
};

// A row by its name, in failure messages and in ctest's test names.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class LoadOrder : public testing::TestWithParam<Layout> {};

TEST_P(LoadOrder, LoadsTheLibraryItShouldOrSaysWhyNone) {
  const Layout& layout = GetParam();
  Sandbox sandbox;
  const fs::path bin = sandbox.MakeDirectory("bin");
  const fs::path elsewhere = sandbox.MakeDirectory("elsewhere");
  const fs::path program = sandbox.InstallProgram(bin);
  // sondex runs in the sandbox's root.
  const std::pair<std::optional<Library>, fs::path> places[] = {
      {layout.besideTheProgram, bin},
      {layout.onTheSearchPath, elsewhere},
      {layout.inTheWorkingDirectory, sandbox.root()},
  };
  for (const auto& [library, directory] : places) {
    if (library) sandbox.InstallLibrary(*library, directory);
  }

  const RunResult run = RunSondex(sandbox, program, kArguments, kStopAtConnect, {elsewhere});

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, layout.err);
  if (layout.loaded == nullptr) {
    EXPECT_EQ(run.log.Count("Loaded"), 0);
  } else {
    EXPECT_EQ(run.log.Count("Loaded"), 1);
    EXPECT_EQ(run.log.Nth("Loaded").arguments, layout.loaded);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoadOrder, testing::ValuesIn(kLayouts));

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
