#include "platform/platform.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gtest/gtest.h"

#ifdef _WIN32
#include <windows.h>
#undef FreeModule  // an old alias of FreeLibrary
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMissingModule = 126;
constexpr std::uint32_t kNotALibrary = 193;

std::string OwnPath() {
  char buffer[4096] = {};
  const std::uint32_t length = platform::ExecutablePath(buffer, sizeof buffer);
  return std::string(buffer, length);
}

// The test library as calvion.dll, and a text file of that name, each in a
// fresh directory; the test runs with the library's directory as its
// working directory.
class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("sondex-platform-" + std::to_string(random()));
    fs::create_directories(root_ / "library");
    fs::create_directories(root_ / "text");
    fs::copy_file(SONDEX_PLATFORM_TEST_LIBRARY, library());
    std::ofstream(root_ / "text" / "calvion.dll") << "not a library\n";
    previousDirectory_ = fs::current_path();
    fs::current_path(root_ / "library");
  }

  void TearDown() override {
#ifdef _WIN32
    SetDllDirectoryA(nullptr);
#endif
    fs::current_path(previousDirectory_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path library() const { return root_ / "library" / "calvion.dll"; }
  fs::path textFile() const { return root_ / "text" / "calvion.dll"; }

  fs::path root_;
  fs::path previousDirectory_;
};

TEST_F(ModuleTest, LoadsByFullPathAndBindsByName) {
  const platform::LoadResult loaded = platform::LoadModule(library().string().c_str());
  ASSERT_NE(loaded.module, nullptr);
  EXPECT_EQ(loaded.errorCode, 0u);
  auto probe = reinterpret_cast<int (*)()>(platform::ModuleSymbol(loaded.module, "PlatformTestProbe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), 42);
  EXPECT_EQ(platform::ModuleSymbol(loaded.module, "Stop"), nullptr);
  platform::FreeModule(loaded.module);
}

TEST_F(ModuleTest, FailedLoadsCarryTheSystemsCode) {
  const struct {
    fs::path path;
    std::uint32_t code;
  } cases[] = {
      {root_ / "nowhere" / "calvion.dll", kMissingModule},
      {textFile(), kNotALibrary},
  };
  for (const auto& c : cases) {
    const platform::LoadResult result = platform::LoadModule(c.path.string().c_str());
    EXPECT_EQ(result.module, nullptr) << c.path;
    EXPECT_EQ(result.errorCode, c.code) << c.path;
  }
}

// A calvion.dll planted in the working directory must not be picked up by the
// bare-name load, whether the program knows its own directory or not.
TEST_F(ModuleTest, RestrictedSearchSkipsTheWorkingDirectory) {
#ifdef _WIN32
  // Shows the threat is real here: Windows searches the working directory
  // unless told otherwise.
  const platform::LoadResult unrestricted = platform::LoadModule("calvion.dll");
  ASSERT_NE(unrestricted.module, nullptr);
  platform::FreeModule(unrestricted.module);
#endif
  const std::string own = OwnPath();
  const std::string ownDirectory = own.substr(0, own.find_last_of("\\/") + 1);
  for (const char* appDirectory : {ownDirectory.c_str(), static_cast<const char*>(nullptr)}) {
    const platform::LoadResult result = platform::LoadModuleByName("calvion.dll", appDirectory);
    EXPECT_EQ(result.module, nullptr) << (appDirectory ? appDirectory : "(no directory)");
    EXPECT_EQ(result.errorCode, kMissingModule);
    if (result.module != nullptr) platform::FreeModule(result.module);
  }
}

// The program's directory comes first in a bare-name search, as on Windows,
// and a file found there ends the search whether or not it loads.
TEST_F(ModuleTest, ProgramDirectoryComesFirstInTheSearch) {
  fs::current_path(root_);
  const std::string libraryDirectory = (root_ / "library").string() + "/";
  const platform::LoadResult found = platform::LoadModuleByName("calvion.dll", libraryDirectory.c_str());
  ASSERT_NE(found.module, nullptr);
  EXPECT_NE(platform::ModuleSymbol(found.module, "PlatformTestProbe"), nullptr);
  platform::FreeModule(found.module);

  const std::string textDirectory = (root_ / "text").string() + "/";
  const platform::LoadResult broken = platform::LoadModuleByName("calvion.dll", textDirectory.c_str());
  EXPECT_EQ(broken.module, nullptr);
  EXPECT_EQ(broken.errorCode, kNotALibrary);
}

#ifdef _WIN32
// The restriction takes out the working directory only: a library on PATH is
// still found by its bare name.
TEST_F(ModuleTest, RestrictedSearchStillSearchesPath) {
  fs::current_path(root_);
  char previousPath[32767] = {};
  GetEnvironmentVariableA("PATH", previousPath, sizeof previousPath);
  SetEnvironmentVariableA("PATH", (root_ / "library").string().c_str());
  for (const char* appDirectory : {"C:\\", static_cast<const char*>(nullptr)}) {
    const platform::LoadResult result = platform::LoadModuleByName("calvion.dll", appDirectory);
    EXPECT_NE(result.module, nullptr) << (appDirectory ? appDirectory : "(no directory)");
    if (result.module != nullptr) platform::FreeModule(result.module);
  }
  SetEnvironmentVariableA("PATH", previousPath);
}
#endif

TEST(ExecutablePathTest, ReportsTheFullPathOrATerminatedTruncation) {
  const std::string own = OwnPath();
  ASSERT_GT(own.size(), 8u);
  EXPECT_TRUE(fs::path(own).is_absolute()) << own;
  EXPECT_NE(own.find("platform_test"), std::string::npos) << own;

  char exact[4096];
  std::memset(exact, 'x', sizeof exact);
  const auto fits = static_cast<std::uint32_t>(own.size() + 1);
  EXPECT_EQ(platform::ExecutablePath(exact, fits), own.size());
  EXPECT_STREQ(exact, own.c_str());

  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(platform::ExecutablePath(small, sizeof small), sizeof small);
  EXPECT_EQ(std::string(small), own.substr(0, sizeof small - 1));
}

}  // namespace
