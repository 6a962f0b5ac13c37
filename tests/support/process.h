// Runs a program to completion and captures what it wrote, for tests that
// drive the built executables.  One implementation per platform.
#ifndef SONDEX_TESTS_SUPPORT_PROCESS_H_
#define SONDEX_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessOptions {
  // Added to (or replacing entries of) the test's own environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Empty: the test's own working directory.
  std::string workingDirectory;
  // Both streams into one capture, in the order the program flushed them.
  bool mergeStderrIntoStdout = false;
};

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;    // standard output (and standard error when merged)
  std::string err;
};

// Line ends come back as "\n": a Windows program's "\r\n" is folded, a lone
// "\r" is kept.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace testsupport

#endif  // SONDEX_TESTS_SUPPORT_PROCESS_H_
