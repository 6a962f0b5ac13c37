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

// The port at the end of "ADDRESS:PORT"; 0 without one.
int PortAfterColon(const std::string& address) {
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

}  // namespace

int ServerProcess::Launch(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefixes, std::string* rest,
                          std::string* error) {
  Kill();
  running_ = false;
  port_ = 0;
  serialLine_.clear();
  if (!process_.Start(program, arguments)) {
    *error = "cannot start " + program;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string printed;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!process_.ReadLine(static_cast<int>(left.count()) + 1, &line)) break;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      if (line.rfind(prefixes[i], 0) == 0) {
        *rest = line.substr(prefixes[i].size());
        running_ = true;
        return static_cast<int>(i);
      }
    }
    printed += "\n" + line;
  }
  std::string wanted;
  for (const std::string& prefix : prefixes) {
    wanted += (wanted.empty() ? "\"" : " or \"") + prefix + "\"";
  }
  *error = program + " printed no " + wanted + " line within 10 s" + printed;
  Kill();
  return -1;
}

bool ServerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error) {
  std::string rest;
  switch (Launch(program, arguments, {"listening on ", "serial line on "}, &rest, error)) {
    case 0:
      port_ = PortAfterColon(rest);
      return true;
    case 1:
      serialLine_ = rest;
      return true;
    default:
      return false;
  }
}

bool ServerProcess::StartUntil(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& prefix, std::string* rest, std::string* error) {
  if (Launch(program, arguments, {prefix}, rest, error) != 0) return false;
  port_ = PortAfterColon(*rest);
  return true;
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
