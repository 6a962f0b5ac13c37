/*
 * Runs child programs with fork and execv and gives tests their output and exit codes. RunProcess
 * waits for the child to end and only then reads back the temporary files that took its streams.
 * BackgroundProcess returns while the child still runs: Start keeps its pid and the pipe's read
 * end in Impl, ReadLine draws lines from that pipe through a buffer, and the signal methods act on
 * the pid. Wait and Kill set exited once the child is reaped, and the signal methods check it
 * first, since the system may give a reaped pid to another process.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string TempCapturePath() {
  // mkstemp fills in the X's in place, so this must be a writable array. It also creates the file,
  // which is why RunProcess can open it without O_CREAT.
  char path[] = "/tmp/sondex-capture-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  // Files rather than pipes: the child's streams are fully buffered either
  // way, and a file cannot fill up and block the child.
  const std::string outPath = TempCapturePath();
  const std::string errPath = TempCapturePath();

  // The pointers borrow from program and arguments, which outlive the execv call; the null entry
  // at the end is how execv finds the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    // When merged, both streams share one open file and so one write position; opening the path
    // twice would let them overwrite each other.
    int err = options.mergeStderrIntoStdout ? out : open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the test process; the caller sees exit code 127.
    _exit(127);
  }

  ProcessResult result;
  int status = 0;
  // A child ended by a signal, or a failed fork, leaves exitCode at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}


struct BackgroundProcess::Impl {
  pid_t pid = -1;
  int out = -1;
  // Bytes read from the pipe but not yet returned as a line; one read may bring several lines or
  // part of one.
  std::string pending;
  bool exited = false;
  int exitCode = -1;
};

BackgroundProcess::BackgroundProcess() : impl_(new Impl) {}

BackgroundProcess::~BackgroundProcess() {
  if (impl_->pid > 0 && !impl_->exited) {
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
  }
  if (impl_->out >= 0) close(impl_->out);
}

bool BackgroundProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  // Close-on-exec: other programs a test starts must not hold the pipe open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy that dup2 makes does not inherit close-on-exec, so standard output survives execv
    // while both original ends close.
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this write end, ReadLine would never see the end of the output.
  close(pipeEnds[1]);
  if (pid < 0) {
    close(pipeEnds[0]);
    return false;
  }
  impl_->pid = pid;
  impl_->out = pipeEnds[0];
  return true;
}

bool BackgroundProcess::ReadLine(int timeoutMs, std::string* line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = impl_->pending.find('\n');
    if (end != std::string::npos) {
      *line = impl_->pending.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      impl_->pending.erase(0, end + 1);
      return true;
    }
    // Worked out anew on each pass, so output that trickles in without a newline cannot stretch
    // the timeout. A line already in pending is returned even with a timeout of 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || impl_->out < 0) return false;
    pollfd ready = {impl_->out, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above decides whether time
    // is left.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(impl_->out, chunk, sizeof chunk);
    if (got <= 0) return false;
    impl_->pending.append(chunk, static_cast<size_t>(got));
  }
}

void BackgroundProcess::Terminate() {
  if (impl_->pid > 0 && !impl_->exited) kill(impl_->pid, SIGTERM);
}

void BackgroundProcess::Interrupt() {
  if (impl_->pid > 0 && !impl_->exited) kill(impl_->pid, SIGINT);
}

void BackgroundProcess::Pause() {
  if (impl_->pid > 0 && !impl_->exited) kill(impl_->pid, SIGSTOP);
}

void BackgroundProcess::Resume() {
  if (impl_->pid > 0 && !impl_->exited) kill(impl_->pid, SIGCONT);
}

void BackgroundProcess::Kill() {
  if (impl_->pid <= 0 || impl_->exited) return;
  kill(impl_->pid, SIGKILL);
  waitpid(impl_->pid, nullptr, 0);
  impl_->exited = true;
}

int BackgroundProcess::Wait(int timeoutMs) {
  if (impl_->pid <= 0) return -1;
  if (impl_->exited) return impl_->exitCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so even a timeout of 0 picks up a child that has
    // already ended.
    if (waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) {
      impl_->exited = true;
      impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return impl_->exitCode;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(impl_->pid, SIGKILL);
      waitpid(impl_->pid, nullptr, 0);
      impl_->exited = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testsupport
