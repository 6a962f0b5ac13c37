// Connects by a name whose lookup outlasts the connect time-out, releases
// the client, unloads the library while the system's resolver still works
// on the name, and lives on until the lookup has ended.  Run by
// unload_while_resolving.sh, which makes the resolver slow; a crash, or a
// Connect that does not end at its time-out, is the fault.
// Usage: unload_while_resolving <library> <name> <timeout-ms> <wait-ms>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "device_api/calvion_api.h"
#include "device_api/device_api.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: unload_while_resolving <library> <name> <timeout-ms> <wait-ms>\n");
    return 2;
  }
  DeviceApi api;
  api.module = platform::LoadModule(argv[1]).module;
  if (api.module == nullptr || BindEntryPoints(api, platform::ModuleSymbol) != nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  const int32_t timeoutMs = std::atoi(argv[3]);
  ClientHandle client = api.CreateClient(argv[2], 502, 1, timeoutMs, 1000);
  const auto start = std::chrono::steady_clock::now();
  const int32_t connected = api.Connect(client);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("Connect -> %d after %lld ms\n", static_cast<int>(connected), static_cast<long long>(ms));
  api.DestroyClient(client);
  platform::FreeModule(api.module);
  std::printf("unloaded\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
  std::printf("survived\n");
  return 0;
}
