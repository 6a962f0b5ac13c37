// How controller-sim writes a network address for people and for the Host
// header: "127.0.0.1:1502", "[::1]:1502".  No sockets, so the HTTP handler
// and the tests use it without Asio.
#ifndef SONDEX_SIMULATOR_NET_HOST_PORT_H_
#define SONDEX_SIMULATOR_NET_HOST_PORT_H_

#include <string>

namespace sim {

// "ADDRESS:PORT" for a numeric address as Asio writes it (an IPv6 address
// without brackets, a scope id allowed); an IPv6 address (any address with
// a ':') comes back in brackets, so that the port stays readable.
std::string HostPort(const std::string& address, unsigned port);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_NET_HOST_PORT_H_
