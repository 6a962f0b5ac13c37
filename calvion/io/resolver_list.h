// What both resolver twins make of the system's answer: the system's socket
// declarations (one include for either platform), the hints of a TCP lookup
// and the resolver's list read into a Resolution.  Defined in resolver.cc.
#ifndef SONDEX_CALVION_IO_RESOLVER_LIST_H_
#define SONDEX_CALVION_IO_RESOLVER_LIST_H_

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "calvion/io/resolver.h"

namespace calvion {

// Hints for host's TCP addresses of either family, the port given as a
// number (AI_NUMERICSERV), and flags (AI_NUMERICHOST: no lookup).
addrinfo TcpHints(int flags);

// The IPv4 and IPv6 entries of list, in its order, each written as a log
// line writes it ("127.0.0.1:502", "[::1]:502"): Resolved, or Failed with
// "cannot resolve: no IPv4 or IPv6 address" when it holds none.
Resolution AddressesOf(const addrinfo* list);

}  // namespace calvion

#endif  // SONDEX_CALVION_IO_RESOLVER_LIST_H_
