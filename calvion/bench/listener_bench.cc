// Measures the telemetry listener of a built calvion.dll from outside, as the
// program sees it: how long StopTelemetryListener takes to return, and how
// far the callbacks drift from their one-per-interval deadlines over a long
// run.  Not a test: it prints numbers for a person to read.
//
//   listener_bench <path-to-calvion.dll> [drift-seconds=60] [stop-trials=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "device_api/calvion_api.h"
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

struct Api {
  CreateClientFn* createClient;
  DestroyClientFn* destroyClient;
  ConnectFn* connect;
  StartTelemetryListenerFn* start;
  StopTelemetryListenerFn* stop;
};

template <typename Fn>
Fn* Symbol(platform::ModuleHandle module, const char* name) {
  Fn* fn = reinterpret_cast<Fn*>(platform::ModuleSymbol(module, name));
  if (fn == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return fn;
}

void MeasureStopLatency(const Api& api, ClientHandle client, int trials) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> wait(50, 950);
  std::vector<double> latencies;
  for (int i = 0; i < trials; ++i) {
    api.start(client, 1000, &Record);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
    const Clock::time_point before = Clock::now();
    api.stop(client);
    latencies.push_back(Ms(Clock::now() - before));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("stop latency, interval 1000 ms, %d stops at random points of the interval:\n", trials);
  std::printf("  min %.3f ms  median %.3f ms  max %.3f ms\n", latencies.front(),
              latencies[latencies.size() / 2], latencies.back());
}

void MeasureDrift(const Api& api, ClientHandle client, int seconds) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
  }
  api.start(client, 1000, &Record);
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 500));
  api.stop(client);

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
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <calvion.dll> [drift-seconds=60] [stop-trials=20]\n", argv[0]);
    return 2;
  }
  const int driftSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int stopTrials = argc > 3 ? std::atoi(argv[3]) : 20;

  platform::LoadResult loaded = platform::LoadModule(argv[1]);
  if (loaded.module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %u)\n", argv[1], loaded.errorCode);
    return 2;
  }
  Api api{Symbol<CreateClientFn>(loaded.module, "CreateClient"),
          Symbol<DestroyClientFn>(loaded.module, "DestroyClient"),
          Symbol<ConnectFn>(loaded.module, "Connect"),
          Symbol<StartTelemetryListenerFn>(loaded.module, "StartTelemetryListener"),
          Symbol<StopTelemetryListenerFn>(loaded.module, "StopTelemetryListener")};

  ClientHandle client = api.createClient("127.0.0.1", 502, 1, 1000, 1000);
  if (client == nullptr || api.connect(client) == 0) {
    std::fprintf(stderr, "cannot create or connect a client\n");
    return 2;
  }
  MeasureStopLatency(api, client, stopTrials);
  MeasureDrift(api, client, driftSeconds);
  api.destroyClient(client);
  platform::FreeModule(loaded.module);
  return 0;
}
