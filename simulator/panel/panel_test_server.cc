// The real front panel over a scripted plant (fake_plant.h), for the browser
// test and for a look at the page without a Modbus client:
//   panel_test_server [PORT [SPEED]]      port 0 (default) picks a free one
// Prints "front panel on http://127.0.0.1:PORT/" and serves until its
// standard input ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "simulator/panel/fake_plant.h"
#include "simulator/panel/front_panel_server.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const double speed = argc > 2 ? std::atof(argv[2]) : 10;
  if (argc > 3 || port < 0 || port > 65535 || !(speed > 0)) {
    std::fprintf(stderr, "usage: panel_test_server [PORT [SPEED]]\n");
    return 2;
  }
  const std::vector<int> units = {1, 2, 5};
  panel::PanelFeed feed;
  sim::FaultBoard faults;
  panel::FakePlant plant(units, speed);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto wallMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  plant.AdvanceTo(0, *faults.State(), wallMs(), &feed);

  panel::FrontPanelServer server;
  std::string error;
  if (!server.Start("127.0.0.1", port, &feed, &faults, units, &error)) {
    std::fprintf(stderr, "panel_test_server: %s\n", error.c_str());
    return 1;
  }
  std::printf("front panel on %s\n", server.Url().c_str());
  std::fflush(stdout);

  std::atomic<bool> inputEnded{false};
  std::thread input([&] {
    while (std::cin.get() != EOF) {
    }
    inputEnded = true;
  });
  while (!inputEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() * speed;
    plant.AdvanceTo(seconds, *faults.State(), wallMs(), &feed);
  }
  input.join();
  server.Stop();
  return 0;
}
