// A fresh directory per test run in which sondex and a library double are
// installed side by side, and everything that differs between the native and
// the Windows build when the tests place files and search paths.
#ifndef SONDEX_TESTS_INTEGRATION_SANDBOX_H_
#define SONDEX_TESTS_INTEGRATION_SANDBOX_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace integration {

namespace fs = std::filesystem;

// The libraries the tests can put where the program looks.
enum class Library {
  Recording,            // records calls, fails and delivers what the test chooses
  WithoutStop,          // the recording double lacking Stop
  WithoutStopAndClear,  // lacking Stop and ClearAllPages
  NotALibrary,          // a text file named calvion.dll
};

// The environment variable the system searches for a library by bare name.
const char* LibrarySearchPathVariable();

// Its value for these directories, searched in this order.
std::string SearchPathValue(const std::vector<fs::path>& directories);

// The length of the path the program is told for its own executable.
std::size_t PathLengthSeenByProgram(const fs::path& path);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_; }

  // Creates root()/relative with its parents.
  fs::path MakeDirectory(const fs::path& relative) const;

  // Copies the built sondex into directory; returns the copy's path.
  fs::path InstallProgram(const fs::path& directory) const;

  // Copies library into directory as calvion.dll.
  void InstallLibrary(Library library, const fs::path& directory) const;

 private:
  fs::path root_;
};

}  // namespace integration

#endif  // SONDEX_TESTS_INTEGRATION_SANDBOX_H_
