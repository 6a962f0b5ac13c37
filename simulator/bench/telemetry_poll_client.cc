// Benchmark client (libmodbus): N clients, each on its own connection and
// thread, poll one unit's telemetry record (three reads: 0..30, 273, 2066)
// at a fixed rate; prints the polls, the failed ones and the latency of a
// whole poll (p50, p99, max).
// Usage: telemetry_poll_client PORT UNITS CLIENTS HZ SECONDS   (127.0.0.1 only)
//   UNITS: how many unit ids from 1 on the clients spread over (client c polls
//   unit 1 + c % UNITS).
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
  std::mutex mutex;
  std::vector<double> latencyMs;
  long failed = 0;
  long unconnected = 0;
};

void Poll(int port, int client, int unit, double hz, double seconds, Clock::time_point start, Tally* tally) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr || modbus_set_slave(ctx, unit) != 0 || modbus_connect(ctx) != 0) {
    std::lock_guard<std::mutex> lock(tally->mutex);
    ++tally->unconnected;
    if (ctx != nullptr) modbus_free(ctx);
    return;
  }
  modbus_set_response_timeout(ctx, 1, 0);
  std::vector<double> latencies;
  long failed = 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / hz));
  // Spread the clients over the period so they do not all fire at once.
  Clock::time_point next = start + period * (client * 7919 % 1000) / 1000;
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
  uint16_t live[31], word;
  while (next < end) {
    std::this_thread::sleep_until(next);
    const Clock::time_point sent = Clock::now();
    const bool ok = modbus_read_registers(ctx, 0, 31, live) == 31 &&
                    modbus_read_registers(ctx, 273, 1, &word) == 1 &&
                    modbus_read_registers(ctx, 2066, 1, &word) == 1;
    if (ok) {
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++failed;
      modbus_flush(ctx);
    }
    next += period;
  }
  modbus_close(ctx);
  modbus_free(ctx);
  std::lock_guard<std::mutex> lock(tally->mutex);
  tally->latencyMs.insert(tally->latencyMs.end(), latencies.begin(), latencies.end());
  tally->failed += failed;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: telemetry_poll_client PORT UNITS CLIENTS HZ SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int units = std::atoi(argv[2]);
  const int clients = std::atoi(argv[3]);
  const double hz = std::atof(argv[4]);
  const double seconds = std::atof(argv[5]);
  Tally tally;
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(500);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back(Poll, port, c, 1 + c % units, hz, seconds, start, &tally);
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(tally.latencyMs.begin(), tally.latencyMs.end());
  std::printf("%d clients over %d unit(s), %.0f Hz, %.0f s: %zu polls answered, %ld failed, "
              "%ld clients could not connect; poll latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              clients, units, hz, seconds, tally.latencyMs.size(), tally.failed, tally.unconnected,
              Percentile(tally.latencyMs, 0.50), Percentile(tally.latencyMs, 0.99),
              tally.latencyMs.empty() ? 0.0 : tally.latencyMs.back());
  return tally.failed == 0 && tally.unconnected == 0 ? 0 : 1;
}
