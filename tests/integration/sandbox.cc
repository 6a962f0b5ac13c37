/*
 * Gives a test its own temporary directory and copies the built program and a library double into
 * it. The directory lives as long as its Sandbox, so paths taken from it go stale with the object.
 * Install targets must exist beforehand, for instance from MakeDirectory, because copying a file
 * creates no parent directories.
 */
#include "tests/integration/sandbox.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace integration {
namespace {

fs::path BuiltLibrary(Library library) {
  switch (library) {
    case Library::Recording: return SONDEX_DOUBLE_RECORDING;
    case Library::WithoutStop: return SONDEX_DOUBLE_WITHOUT_STOP;
    case Library::WithoutStopAndClear: return SONDEX_DOUBLE_WITHOUT_STOP_AND_CLEAR;
    case Library::NotALibrary: return SONDEX_NOT_A_LIBRARY;
  }
  throw std::logic_error("unknown library double");
}

}  // namespace

#ifdef _WIN32
const char* LibrarySearchPathVariable() { return "PATH"; }
constexpr char kSearchPathSeparator = ';';
#else
const char* LibrarySearchPathVariable() { return "LD_LIBRARY_PATH"; }
constexpr char kSearchPathSeparator = ':';
#endif

// The separator goes in front of each entry but the first: /a and /b give "/a:/b" with the colon,
// and an empty list gives "".
std::string SearchPathValue(const std::vector<fs::path>& directories) {
  std::string value;
  for (const fs::path& directory : directories) {
    if (!value.empty()) value += kSearchPathSeparator;
    value += directory.string();
  }
  return value;
}

std::size_t PathLengthSeenByProgram(const fs::path& path) {
  // Natively the program reads the very path it was started by.  Under Wine
  // it sees a drive-letter form of it, whose length this has to follow.
  return path.string().size();
}

Sandbox::Sandbox() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("sondex-it-" + std::to_string(random()));
    // False means the name is already taken, so another number is tried; other errors throw.
    if (fs::create_directory(candidate)) {
      root_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

fs::path Sandbox::MakeDirectory(const fs::path& relative) const {
  const fs::path directory = root_ / relative;
  fs::create_directories(directory);
  return directory;
}

fs::path Sandbox::InstallProgram(const fs::path& directory) const {
  const fs::path built = SONDEX_PROGRAM;
  const fs::path copy = directory / built.filename();
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
  return copy;
}

void Sandbox::InstallLibrary(Library library, const fs::path& directory) const {
  // Every double gets the same file name, so a second install into one directory replaces the
  // first.
  fs::copy_file(BuiltLibrary(library), directory / "calvion.dll", fs::copy_options::overwrite_existing);
}

}  // namespace integration
