/*
 * Turns a host and port into socket addresses while keeping the wait for a name lookup bounded.
 * ResolveBefore tries the host as a numeric address first and only then hands a name to start,
 * waiting on the returned lookup in short steps between looks at the cancel flag and the deadline.
 * The platform lookups ask getaddrinfo with TcpHints and read its list with AddressesOf.
 */
#include "calvion/io/resolver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "calvion/io/resolver_list.h"

namespace calvion {
namespace {

// How often a wait for the resolver looks at its cancel flag.
constexpr int kLookupSliceMs = 5;

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

}  // namespace

addrinfo TcpHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

Resolution AddressesOf(const addrinfo* list) {
  Resolution resolution;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    SocketAddress address;
    // The 28 bytes hold a sockaddr_in6, the larger of the two kinds; a longer entry is skipped so
    // that the copy stays within the array.
    if (entry->ai_addrlen > address.bytes.size()) continue;
    std::memcpy(address.bytes.data(), entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<int>(entry->ai_addrlen);
    address.text = AddressText(entry->ai_addr);
    resolution.addresses.push_back(address);
  }
  if (resolution.addresses.empty()) {
    resolution.error = "cannot resolve: no IPv4 or IPv6 address";
  } else {
    resolution.status = Resolution::Status::Resolved;
  }
  return resolution;
}

Resolution ResolveBefore(const std::string& host, int32_t port, Deadline deadline,
                         const std::atomic<bool>& cancel, LookupStarter start) {
  Resolution numeric = NumericAddresses(host, port);
  // A colon cannot stand in a host name, so a malformed IPv6 text such as "::1::" keeps its
  // numeric failure instead of being looked up.
  if (numeric.status == Resolution::Status::Resolved || host.find(':') != std::string::npos) {
    return numeric;
  }
  const std::unique_ptr<PendingLookup> lookup = start(host, port);
  if (lookup == nullptr) {
    Resolution failed;
    failed.error = "cannot resolve: the lookup could not start";
    return failed;
  }
  for (;;) {
    Resolution stopped;
    if (cancel.load()) {
      stopped.status = Resolution::Status::Cancelled;
      return stopped;
    }
    // The cast drops fractions, so less than a millisecond left counts as none. With 12 ms left
    // the waits are about 5, 5 and 2 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      stopped.status = Resolution::Status::TimedOut;
      return stopped;
    }
    if (lookup->Wait(static_cast<int>(std::min<long long>(left, kLookupSliceMs)))) {
      return lookup->Result();
    }
  }
}

}  // namespace calvion
