// Runs a program to completion and captures what it wrote, for tests that
// drive the built executables.  One implementation per platform.
#ifndef SONDEX_TESTS_SUPPORT_PROCESS_H_
#define SONDEX_TESTS_SUPPORT_PROCESS_H_

#include <memory>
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

// A program left running in the background, its standard output on a pipe
// (standard error stays the test's): for servers that announce themselves
// in their first line.  Not thread-safe; one thread drives it.
class BackgroundProcess {
 public:
  BackgroundProcess();
  // Kills the program if it still runs.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Returns false when the program could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments);
  // The next line of standard output without its line end ("\r\n" or
  // "\n"); false when none came whole within timeoutMs or the output ended.
  bool ReadLine(int timeoutMs, std::string* line);
  // POSIX: sends SIGTERM.  Windows, which has no such signal for a console
  // program started this way: terminates it with exit code 0.
  void Terminate();
  // POSIX: sends SIGINT, as Ctrl-C in a terminal does.  Windows: as Terminate.
  void Interrupt();
  // The exit code once it ended within timeoutMs; -1 when it did not end
  // normally in time (it is then killed).
  int Wait(int timeoutMs);
#if !defined(_WIN32)
  // SIGSTOP and SIGCONT: a server that stops answering while the kernel
  // still accepts its connections, and comes back.
  void Pause();
  void Resume();
  // SIGKILL, then reaped; harmless once it ended.
  void Kill();
#endif

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport

#endif  // SONDEX_TESTS_SUPPORT_PROCESS_H_
