// How long calvion.dll's calls take against a controller that answers
// slowly (tests/servers/misbehaving_controller.py in a slow mode), measured
// from outside as the program sees it.  Not a test: it prints numbers for a
// person to read.
//
//   slow_answer_bench <calvion.dll> <port, fault from the 2nd request>
//                     <port, fault from the 1st request> <response ms> [rounds=10]
//
// Each round: Connect against the second port (its identity read is slow);
// then, connected to the first port, SetPointControl, ClearAllPages,
// LoadProgram (8 segments), StartProgram and Stop.  Prints the median and the
// maximum of each call and of each round's longest call; connect time-out
// 1000 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_api/calvion_api.h"
#include "device_api/device_api.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kConnectMs = 1000;

template <typename Call>
double TimedMs(Call call) {
  const Clock::time_point start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2]
                                      : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("    %-22s median %7.0f ms   max %7.0f ms\n", name, median, ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: slow_answer_bench <calvion.dll> <port from 2nd> <port from 1st> "
                 "<response ms> [rounds]\n");
    return 2;
  }
  const platform::LoadResult loaded = platform::LoadModule(argv[1]);
  if (loaded.module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  DeviceApi api;
  api.module = loaded.module;
  if (const char* missing = BindEntryPoints(api, platform::ModuleSymbol)) {
    std::fprintf(stderr, "missing export %s\n", missing);
    return 2;
  }

  const int laterPort = std::atoi(argv[2]);
  const int firstPort = std::atoi(argv[3]);
  const int32_t responseMs = std::atoi(argv[4]);
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 10;

  // The demo's main page shape: ramps, dwells and a final End.
  std::vector<TemperatureProgramCommand> page(8);
  for (int i = 0; i < 7; ++i) page[i] = {30.0 + i, 5.0, 1, 0, 0, 0};
  page[7] = {0, 0, 0, 0, 0, 0};

  const char* names[] = {"Connect", "SetPointControl", "ClearAllPages", "LoadProgram",
                         "StartProgram", "Stop"};
  std::vector<std::vector<double>> times(6);
  std::vector<double> longest;
  int succeeded = 0;
  for (int round = 0; round < rounds; ++round) {
    double ms[6];
    ClientHandle slowIdentity = api.CreateClient("127.0.0.1", firstPort, 1, kConnectMs, responseMs);
    int32_t ok = 0;
    ms[0] = TimedMs([&] { ok += api.Connect(slowIdentity); });
    api.DestroyClient(slowIdentity);

    ClientHandle client = api.CreateClient("127.0.0.1", laterPort, 1, kConnectMs, responseMs);
    if (api.Connect(client) != 1) {
      std::fprintf(stderr, "round %d: Connect to the port with a proper identity failed\n", round);
      return 1;
    }
    ms[1] = TimedMs([&] { ok += api.SetPointControl(client, 50, 1); });
    ms[2] = TimedMs([&] { ok += api.ClearAllPages(client); });
    ms[3] = TimedMs([&] { ok += api.LoadProgram(client, page.data(), 8, 1, 1, 1, 2); });
    ms[4] = TimedMs([&] { ok += api.StartProgram(client, 1, 1); });
    ms[5] = TimedMs([&] { ok += api.Stop(client); });
    api.DestroyClient(client);
    succeeded += ok;
    for (int i = 0; i < 6; ++i) times[i].push_back(ms[i]);
    longest.push_back(*std::max_element(ms, ms + 6));
  }
  for (int i = 0; i < 6; ++i) Report(names[i], times[i]);
  Report("longest call", longest);
  std::printf("    calls that returned 1: %d (0 expected)\n", succeeded);
  platform::FreeModule(loaded.module);
  return 0;
}
