// Opening a TCP listener, shared by the Modbus server and the front panel,
// so that both bind, reuse and report an address the same way.
#ifndef SONDEX_SIMULATOR_NET_LISTENER_H_
#define SONDEX_SIMULATOR_NET_LISTENER_H_

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace sim {

enum class ListenStatus {
  Listening,   // the acceptor listens on `bound`
  NotNumeric,  // the address is no numeric IPv4 or IPv6 address; each server words this itself
  Failed,      // open, bind or listen failed: `error` says why
};

struct ListenResult {
  ListenStatus status = ListenStatus::Failed;
  // Failed: "cannot listen on ADDRESS:PORT: " and the system's reason, one
  // line, the address written as HostPort writes it.
  std::string error;
  // Listening: the address and the port actually bound.
  boost::asio::ip::tcp::endpoint bound;
};

// Opens, binds and listens on acceptor (closed, not yet opened) at address
// (numeric, an IPv6 address without brackets) and port (0: the system picks
// a free one).  On POSIX the address is reused, so a restart need not wait
// for the last run's connections to time out; on Windows that option would
// let another program take the port, so it is not set.  Anything but
// Listening leaves the acceptor closed.  Call it on the thread that owns the
// acceptor's io_context (or before that context runs).
ListenResult ListenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port);

// HostPort of an endpoint: "127.0.0.1:1502", "[::1]:1502".
std::string HostPort(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_NET_LISTENER_H_
