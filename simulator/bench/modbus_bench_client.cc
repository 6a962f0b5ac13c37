// Benchmark client (libmodbus): reads of 2 registers per second on one
// connection, and 40 clients x 50 reads at once.
// Usage: modbus_bench_client PORT [SECONDS]   (127.0.0.1 only)
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected context that the caller must close and free, or null, in which case the
// context has already been freed. A read waits at most 5 seconds for its response.
modbus_t* Connect(int port) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr) return nullptr;
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 5, 0);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: modbus_bench_client PORT [SECONDS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

  modbus_t* one = Connect(port);
  if (one == nullptr) {
    std::fprintf(stderr, "cannot connect to 127.0.0.1:%d\n", port);
    return 1;
  }
  uint16_t words[2];
  long reads = 0;
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    // The call returns the number of registers read, or -1, so anything but 2 is a failure.
    if (modbus_read_registers(one, 22, 2, words) != 2) {
      std::fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
      return 1;
    }
    ++reads;
  }
  // Measured again because the last read may end after the time limit; the rate divides by the
  // time really spent.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  modbus_close(one);
  modbus_free(one);
  std::printf("one connection: %.0f reads of 2 registers per second\n", reads / elapsed);

  // 40 clients x 50 reads, five rounds on fresh connections; the median
  // round counts, so one round disturbed by the machine does not.
  constexpr int kClients = 40;
  constexpr int kReads = 50;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::vector<double> roundMs;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<modbus_t*> clients;
    for (int c = 0; c < kClients; ++c) {
      // All 40 connections are made before the round's clock starts, so connecting does not count
      // in its time.
      clients.push_back(Connect(port));
      if (clients.back() == nullptr) {
        std::fprintf(stderr, "client %d cannot connect\n", c);
        return 1;
      }
    }
    std::vector<std::thread> threads;
    const Clock::time_point together = Clock::now();
    for (int c = 0; c < kClients; ++c) {
      // c is captured by value because the loop goes on changing it. Each thread uses only its own
      // context, since a libmodbus context cannot serve two threads at once; the shared failure
      // count is atomic.
      threads.emplace_back([&, c] {
        uint16_t got[2];
        for (int r = 0; r < kReads; ++r) {
          if (modbus_read_registers(clients[c], 22, 2, got) != 2) ++failures;
        }
      });
    }
    // The joins must come before the time is taken and before the contexts are freed, as the
    // threads still use them.
    for (std::thread& thread : threads) thread.join();
    roundMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - together).count());
    for (modbus_t* ctx : clients) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
  }
  // Sorted, the median of five rounds is index 5 / 2 = 2, the third. Failures add up over all
  // rounds, out of 5 x 40 x 50 = 10000 reads.
  std::sort(roundMs.begin(), roundMs.end());
  std::printf("40 clients x 50 reads: %.1f ms (median of %d rounds, %d reads failed)\n",
              roundMs[kRounds / 2], kRounds, failures.load());
  return failures.load() == 0 ? 0 : 1;
}
