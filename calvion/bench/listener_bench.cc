// Measures the telemetry listener of a built calvion.dll from outside, as the
// program sees it, against a controller on 127.0.0.1.  Not a test: it prints
// numbers for a person to read.
//
//   listener_bench stop <calvion.dll> <port> [trials=20]
//     how long StopTelemetryListener takes to return while the listener waits
//     on a controller that stopped answering (controller-sim
//     --stop-answering-after 1: it answers Connect's identity read, then
//     nothing); time-outs 1000 ms, interval 1000 ms.
//   listener_bench drift <calvion.dll> <port> [seconds=60]
//     how far the callbacks drift from their one-per-interval deadlines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_api/calvion_api.h"
#include "device_api/device_api.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::vector<Clock::time_point> g_calls;

void Record(const TemperatureTelemetry*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(Clock::now());
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void MeasureStopLatency(const DeviceApi& api, ClientHandle client, int trials) {
  // Every listener connects anew and then waits for an answer that never comes.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> wait(50, 950);
  std::vector<double> latencies;
  for (int i = 0; i < trials; ++i) {
    api.StartTelemetryListener(client, 1000, &Record);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
    const Clock::time_point before = Clock::now();
    api.StopTelemetryListener(client);
    latencies.push_back(Ms(Clock::now() - before));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("stop latency with a stalled link, interval 1000 ms, response time-out 1000 ms,\n"
              "%d stops at random points of the interval, %zu callbacks:\n",
              trials, g_calls.size());
  std::printf("  min %.3f ms  median %.3f ms  max %.3f ms\n", latencies.front(),
              latencies[latencies.size() / 2], latencies.back());
}

void MeasureDrift(const DeviceApi& api, ClientHandle client, int seconds) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
  }
  api.StartTelemetryListener(client, 1000, &Record);
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 500));
  api.StopTelemetryListener(client);

  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_calls.size() < 2) {
    std::printf("drift: too few callbacks (%zu)\n", g_calls.size());
    return;
  }
  // Lateness of tick k against the first tick plus k intervals: a listener
  // that sleeps one interval after each callback drifts by its own overhead
  // every tick; a deadline-based one stays put.
  double worst = 0;
  for (size_t k = 0; k < g_calls.size(); ++k) {
    const double late = Ms(g_calls[k] - g_calls.front()) - 1000.0 * k;
    worst = std::max(worst, std::abs(late));
  }
  const size_t last = g_calls.size() - 1;
  const double finalLate = Ms(g_calls[last] - g_calls.front()) - 1000.0 * last;
  std::printf("cadence over %d s, interval 1000 ms: %zu callbacks\n", seconds, g_calls.size());
  std::printf("  drift at the last tick %.3f ms, largest deviation of any tick %.3f ms\n", finalLate,
              worst);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s stop <calvion.dll> <port> [trials=20]\n"
                 "       %s drift <calvion.dll> <port> [seconds=60]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const int port = std::atoi(argv[3]);
  const int count = argc > 4 ? std::atoi(argv[4]) : (mode == "stop" ? 20 : 60);

  platform::LoadResult loaded = platform::LoadModule(argv[2]);
  if (loaded.module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %u)\n", argv[2], loaded.errorCode);
    return 2;
  }
  DeviceApi api;
  api.module = loaded.module;
  if (const char* missing = BindEntryPoints(api, platform::ModuleSymbol)) {
    std::fprintf(stderr, "missing export %s\n", missing);
    return 2;
  }

  ClientHandle client = api.CreateClient("127.0.0.1", port, 1, 1000, 1000);
  if (client == nullptr || api.Connect(client) == 0) {
    std::fprintf(stderr, "cannot connect to a controller at 127.0.0.1:%d\n", port);
    return 2;
  }
  if (mode == "stop") {
    MeasureStopLatency(api, client, count);
  } else {
    MeasureDrift(api, client, count);
  }
  api.DestroyClient(client);
  platform::FreeModule(loaded.module);
  return 0;
}
