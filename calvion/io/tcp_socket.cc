/*
 * Builds whole connects, sends and receives that end by a deadline out of short system steps. Each
 * loop checks the cancel flag, tries the step and then waits for one slice at most, so neither a
 * cancel nor the deadline goes unnoticed for long while nothing moves. ConnectTcp resolves the
 * host and hands the addresses to ConnectFirst, which races them and returns one open socket that
 * the caller must close. Sends and receives then work on that socket and never close it.
 */
#include "calvion/io/tcp_socket.h"

#include <algorithm>

#include "calvion/io/tcp_socket_primitives.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at its cancel flag.  A connect has no socket that
// ShutdownSocket could wake; a send or receive is woken by it at once, and
// looks at the flag between waits only as a backstop.
constexpr int kConnectSliceMs = 5;
constexpr int kTransferSliceMs = 50;

// Milliseconds left until deadline, at most slice; 0 once it passed.
int SliceUntil(Deadline deadline, int slice) {
  // Whole milliseconds only: with 0.7 ms left this gives 0, and the deadline counts as passed.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Limited to slice before narrowing, so a far deadline cannot overflow the int.
  return static_cast<int>(std::min<long long>(left, slice));
}

}  // namespace

namespace {

// The index leads from a socket back to its address text and its slot in reasons, since pending
// shrinks as attempts fail.
struct Attempt {
  int socket;
  size_t address;  // its index in the addresses
};

void CloseAll(const std::vector<Attempt>& attempts) {
  for (const Attempt& attempt : attempts) CloseSocket(attempt.socket);
}

// Both vectors run in parallel, one reason per address. An empty reason marks an address whose
// connect was never started.
std::string Reasons(const std::vector<SocketAddress>& addresses,
                    const std::vector<std::string>& reasons) {
  if (addresses.size() == 1) return reasons[0];
  std::string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += "; ";
    text += addresses[i].text + ": " + (reasons[i].empty() ? "not tried" : reasons[i]);
  }
  return text;
}

}  // namespace

// Each pass starts at most one attempt, then checks those in flight. The result holds either a
// socket and its peer or an error; an empty address list fails at once with an empty error.
Connected ConnectFirst(const std::vector<SocketAddress>& addresses, Deadline deadline,
                       int32_t timeoutMs, std::chrono::milliseconds nextAttemptDelay,
                       const std::atomic<bool>& cancel) {
  Connected result;
  std::vector<std::string> reasons(addresses.size());
  std::vector<Attempt> pending;
  size_t next = 0;
  Deadline nextStart = Clock::now();
  // Closes the losers and hands the winner's socket to the caller. The winner is still in pending,
  // so it is skipped by its number.
  auto won = [&](const Attempt& winner) {
    for (const Attempt& attempt : pending) {
      if (attempt.socket != winner.socket) CloseSocket(attempt.socket);
    }
    result.socket = winner.socket;
    result.peer = addresses[winner.address].text;
    return result;
  };
  for (;;) {
    if (cancel.load()) {
      CloseAll(pending);
      result.error = "connect cancelled";
      return result;
    }
    const bool timeLeft = SliceUntil(deadline, kConnectSliceMs) > 0;
    // With nothing in flight the delay is pointless, so the next address starts without waiting
    // for nextStart.
    if (timeLeft && next < addresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
      bool connected = false;
      const int s = os::StartConnect(addresses[next], &connected, &reasons[next]);
      // The index moves on even when the start failed, so no address is tried twice.
      const Attempt attempt{s, next++};
      nextStart = Clock::now() + nextAttemptDelay;
      if (s == kNoSocket) continue;  // failed at once: on to the next at once
      // Listed before the check for an immediate success, so that cancel, time-out and won can
      // each find every open socket in pending.
      pending.push_back(attempt);
      if (connected) return won(attempt);
    }
    // Nothing is running and nothing more may start, either because the addresses ran out or
    // because the deadline passed.
    if (pending.empty() && (next == addresses.size() || !timeLeft)) {
      result.error = Reasons(addresses, reasons);
      return result;
    }
    if (!timeLeft) {
      // Only attempts still open get this text; those that failed earlier keep their own reason.
      for (const Attempt& attempt : pending) {
        reasons[attempt.address] = "connect timed out after " + std::to_string(timeoutMs) + " ms";
      }
      CloseAll(pending);
      result.error = Reasons(addresses, reasons);
      return result;
    }
    // Every attempt but the latest is only looked at; the latest is waited
    // on, no longer than until the next attempt is due.
    int slice = SliceUntil(deadline, kConnectSliceMs);
    // With the next address due in 3 ms, the 5 ms slice shrinks to 3, so it starts on time.
    if (next < addresses.size()) slice = std::min(slice, std::max(0, SliceUntil(nextStart, slice)));
    for (size_t i = 0; i < pending.size();) {
      const Attempt attempt = pending[i];
      // Only one attempt gets the slice and the rest get 0, so a pass does not grow longer with
      // each address in the race.
      const bool latest = i + 1 == pending.size();
      const os::Wait wait =
          os::WaitConnected(attempt.socket, latest ? slice : 0, &reasons[attempt.address]);
      if (wait == os::Wait::Ready) return won(attempt);
      if (wait == os::Wait::Failed) {
        CloseSocket(attempt.socket);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        nextStart = Clock::now();  // a failure moves on to the next address at once
        // The erase moved the following attempt to index i, so i must not advance.
        continue;
      }
      ++i;
    }
  }
}

Connected ConnectTcp(const std::string& host, int32_t port, int32_t timeoutMs,
                     const std::atomic<bool>& cancel, LookupStarter start) {
  // Fixed once for both stages: of 1000 ms, a lookup that takes 400 leaves 600 for connecting.
  const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const Resolution resolution = ResolveBefore(host, port, deadline, cancel, start);
  Connected failed;
  switch (resolution.status) {
    case Resolution::Status::Resolved:
      return ConnectFirst(resolution.addresses, deadline, timeoutMs, kNextAttemptDelay, cancel);
    case Resolution::Status::Failed: failed.error = resolution.error; break;
    case Resolution::Status::TimedOut:
      failed.error = "cannot resolve: no answer within " + std::to_string(timeoutMs) + " ms";
      break;
    case Resolution::Status::Cancelled: failed.error = "connect cancelled"; break;
  }
  return failed;
}

// Tries to send before it waits. The deadline is consulted only when the socket takes nothing, and
// size 0 succeeds at once. After false, part of the data may already have gone out, so the caller
// cannot simply repeat the message on the same connection.
bool SendAll(int socket, const uint8_t* data, size_t size, Deadline deadline,
             const std::atomic<bool>& cancel, std::string* error) {
  size_t sent = 0;
  while (sent < size) {
    if (cancel.load()) {
      *error = "interrupted";
      return false;
    }
    size_t moved = 0;
    const os::Io io = os::SendNow(socket, data + sent, size - sent, &moved, error);
    if (io == os::Io::Moved) {
      // A partial send resumes where it stopped: if 600 of 1000 bytes went, the next call offers
      // the last 400.
      sent += moved;
      continue;
    }
    // What remains is a failure, and SendNow has already set *error.
    if (io != os::Io::WouldBlock) return false;
    const int slice = SliceUntil(deadline, kTransferSliceMs);
    if (slice == 0) {
      *error = "send timed out";
      return false;
    }
    // Ready and NotYet both go round again: the next send or the deadline check decides.
    if (os::WaitWritable(socket, slice, error) == os::Wait::Failed) return false;
  }
  return true;
}

Received ReceiveBefore(int socket, uint8_t* data, size_t size, Deadline deadline,
                       const std::atomic<bool>& cancel) {
  Received received;
  for (;;) {
    // Checked before reading, so a cancelled receive reports the interrupt even if bytes are
    // waiting.
    if (cancel.load()) return Received::Interrupted();
    // Bytes that are there already cost no wait.
    const os::Io io = os::ReceiveNow(socket, data, size, &received.bytes, &received.error);
    switch (io) {
      case os::Io::Moved:
        received.status = Received::Status::Bytes;
        return received;
      case os::Io::Closed:
        received.status = Received::Status::Closed;
        received.error = "connection closed by the peer";
        return received;
      case os::Io::Failed:
        received.status = Received::Status::Failed;
        return received;
      case os::Io::WouldBlock:
        // Leaves only the switch; the wait below follows.
        break;
    }
    // Comes after the read attempt, so bytes that have already arrived are returned even when the
    // deadline has passed.
    const int slice = SliceUntil(deadline, kTransferSliceMs);
    if (slice == 0) {
      received.status = Received::Status::TimedOut;
      received.error = "timed out";
      return received;
    }
    // Readiness alone proves nothing, as it may mean data, the end of the stream or an error; the
    // next ReceiveNow tells which.
    if (os::WaitReadable(socket, slice, &received.error) == os::Wait::Failed) {
      received.status = Received::Status::Failed;
      return received;
    }
  }
}

}  // namespace calvion
