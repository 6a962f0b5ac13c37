/*
 * Launches server programs for tests and waits until they announce themselves, and provides
 * loopback ports that refuse connections or never answer. Start and StartUntil both go through
 * Launch, which reports which prefix matched and the text after it; they take the port or the
 * device from that text. running_ becomes true only once such a line has come.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/startup_line.h"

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
  // Binding to port 0 lets the kernel choose a free port; getsockname tells which one it took.
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

}  // namespace

int ServerProcess::Launch(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& prefixes, std::string* rest,
                          std::string* error) {
  Kill();
  // Cleared before the start, so a failed launch leaves no port or device of an earlier one
  // behind.
  running_ = false;
  port_ = 0;
  serialLine_.clear();
  if (!process_.Start(program, arguments)) {
    *error = "cannot start " + program;
    return -1;
  }
  const StartupLine started = WaitForStartupLine(process_, prefixes, 10000);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (!started.prefix.empty() && started.prefix == prefixes[i]) {
      *rest = started.rest;
      running_ = true;
      return static_cast<int>(i);
    }
  }
  std::string wanted;
  for (const std::string& prefix : prefixes) {
    // Prefixes a and b come out as "a" or "b", each in quotes.
    wanted += (wanted.empty() ? "\"" : " or \"") + prefix + "\"";
  }
  *error = program + " printed no " + wanted + " line within 10 s" + started.before;
  Kill();
  return -1;
}

bool ServerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error) {
  std::string rest;
  // The case numbers are positions in this prefix list; reorder both together.
  switch (Launch(program, arguments, {kListeningOn, kSerialLineOn}, &rest, error)) {
    case 0:
      port_ = PortOfAddress(rest);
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
  port_ = PortOfAddress(*rest);
  return true;
}

int RefusedPort() {
  int port = 0;
  const int s = BoundLoopbackSocket(&port);
  if (s >= 0) close(s);
  // Still 0 when no socket could be bound.
  return port;
}

SilentListener::SilentListener() {
  socket_ = BoundLoopbackSocket(&port_);
  // Without listen the kernel would refuse connections instead of completing them.
  if (socket_ >= 0) listen(socket_, 16);
}

SilentListener::~SilentListener() {
  if (socket_ >= 0) close(socket_);
}

}  // namespace testsupport
