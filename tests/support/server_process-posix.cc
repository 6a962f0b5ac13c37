#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {
namespace {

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
  running_ = false;
  port_ = 0;
  serialLine_.clear();
  if (!process_.Start(program, arguments)) {
    *error = "cannot start " + program;
    return false;
  }
  std::string line;
  const std::string serial = "serial line on ";
  const bool read = process_.ReadLine(10000, &line);
  if (read && line.rfind(serial, 0) == 0) {
    serialLine_ = line.substr(serial.size());
  } else if (!read || (port_ = PortOfListeningLine(line)) == 0) {
    *error = program + " printed no \"listening on\" line within 10 s" +
             (line.empty() ? std::string() : ": " + line);
    Kill();
    return false;
  }
  running_ = true;
  return true;
}

bool ServerProcess::StartUntil(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& prefix, std::string* rest, std::string* error) {
  Kill();
  running_ = false;
  port_ = 0;
  serialLine_.clear();
  if (!process_.Start(program, arguments)) {
    *error = "cannot start " + program;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string printed;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!process_.ReadLine(static_cast<int>(left.count()) + 1, &line)) break;
    if (line.rfind(prefix, 0) == 0) {
      *rest = line.substr(prefix.size());
      const size_t colon = rest->rfind(':');
      if (colon != std::string::npos) port_ = std::atoi(rest->c_str() + colon + 1);
      running_ = true;
      return true;
    }
    printed += "\n" + line;
  }
  *error = program + " printed no \"" + prefix + "\" line within 10 s" + printed;
  Kill();
  return false;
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
