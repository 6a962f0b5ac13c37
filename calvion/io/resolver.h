// A host as the addresses to connect to, found within a deadline: a numeric
// address at once, a name by the system's resolver, which cannot be
// cancelled and may be slower than any time-out.  The resolver's work runs
// outside the caller's thread, and a lookup the caller stops waiting for is
// left to finish on its own, its code kept mapped, so that the library may
// be unloaded meanwhile.  The shared logic
// lives in resolver.cc; the twins -posix.cc and -win32.cc hold the system's
// lookups (StartSystemLookup, NumericAddresses).
#ifndef SONDEX_CALVION_IO_RESOLVER_H_
#define SONDEX_CALVION_IO_RESOLVER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calvion/io/deadline.h"

namespace calvion {

// One address to connect to: the system's socket address (a sockaddr_in or
// sockaddr_in6) as bytes, and how a log line writes it.
struct SocketAddress {
  std::array<unsigned char, 28> bytes{};
  int length = 0;  // of bytes used; 0: none
  std::string text;  // "127.0.0.1:502", "[::1]:502"
};

struct Resolution {
  enum class Status {
    Resolved,   // addresses holds at least one, in the resolver's order
    Failed,     // error: "cannot resolve: " and the system's text
    TimedOut,   // the deadline came before the resolver's answer
    Cancelled,  // *cancel became true first
  };
  Status status = Status::Failed;
  std::vector<SocketAddress> addresses;
  std::string error;
};

// A lookup running outside the caller's thread.  One thread uses it.
// Destroying it while the lookup still runs abandons the lookup: the system
// finishes it and its memory is reclaimed later, and no code of this library
// runs when it ends.
class PendingLookup {
 public:
  virtual ~PendingLookup() = default;
  // Waits up to ms for the lookup to end; true once it has ended.
  virtual bool Wait(int ms) = 0;
  // Once Wait returned true: Resolved, or Failed with the system's reason.
  virtual Resolution Result() = 0;
};

// Starts looking up host's TCP addresses for port.  Null when no lookup
// could be started.
using LookupStarter = std::unique_ptr<PendingLookup> (*)(const std::string& host, int32_t port);

// The system's resolver, getaddrinfo's search (hosts file, DNS, ...), on a
// detached thread of the library's own, which frees the lookup's state when
// it ends after its waiter gave up:
//   Linux    the library is marked never to be unmapped (RTLD_NODELETE)
//            before its first lookup, so an unload leaves the thread's code
//            in place
//   Windows  the thread holds the library loaded and lets it go as it exits
//            (FreeLibraryAndExitThread)
std::unique_ptr<PendingLookup> StartSystemLookup(const std::string& host, int32_t port);

// host read as a numeric IPv4 or IPv6 address (AI_NUMERICHOST), no lookup:
// Resolved with its one address, or Failed.
Resolution NumericAddresses(const std::string& host, int32_t port);

// host's addresses for port, by deadline at the latest: a numeric address
// without a lookup (an IPv6 text is never looked up), a name by start, waited
// for in slices of a few milliseconds so that *cancel is seen.  TimedOut and
// Cancelled leave error empty for the caller to word.
Resolution ResolveBefore(const std::string& host, int32_t port, Deadline deadline,
                         const std::atomic<bool>& cancel, LookupStarter start = StartSystemLookup);

}  // namespace calvion

#endif  // SONDEX_CALVION_IO_RESOLVER_H_
