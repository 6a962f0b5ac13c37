#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

int BoundLoopbackSocket(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

}  // namespace

bool ServerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error) {
  Kill();
  char path[] = "/tmp/sondex-server-XXXXXX";
  const int out = mkstemp(path);
  if (out < 0) {
    *error = "mkstemp failed";
    return false;
  }
  outputPath_ = path;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out);
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string marker = "listening on ";
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadAll(outputPath_);
    const size_t at = text.find(marker);
    const size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) {
      const std::string address = text.substr(at + marker.size(), end - at - marker.size());
      port_ = std::atoi(address.substr(address.rfind(':') + 1).c_str());
      return port_ > 0;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = program + " ended before it listened: " + text;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = program + " printed no \"listening on\" line within 10 s: " + ReadAll(outputPath_);
  Kill();
  return false;
}

void ServerProcess::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void ServerProcess::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void ServerProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!outputPath_.empty()) {
    unlink(outputPath_.c_str());
    outputPath_.clear();
  }
}

int RefusedPort() {
  int port = 0;
  const int s = BoundLoopbackSocket(&port);
  if (s >= 0) close(s);
  return port;
}

SilentListener::SilentListener() {
  socket_ = BoundLoopbackSocket(&port_);
  if (socket_ >= 0) listen(socket_, 16);
}

SilentListener::~SilentListener() {
  if (socket_ >= 0) close(socket_);
}

}  // namespace testsupport
