// Reads per second on one connection through the library's own transaction
// path (ModbusLink): Open once, then reads of the live block for a fixed
// time.  Run by bench/measure_calvion.sh; not a test.
//   calvion_link_bench PORT SECONDS [ADDRESS=127.0.0.1]
// ADDRESS is any address the library takes (rtu:127.0.0.1, a serial device,
// whose PORT is then its baud rate).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "calvion/link/modbus_link.h"
#include "controller_protocol/register_map.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: calvion_link_bench PORT SECONDS [ADDRESS]\n");
    return 2;
  }
  calvion::ConnectionTarget target;
  const calvion::Outcome checked =
      calvion::CheckTarget({argc == 4 ? argv[3] : "127.0.0.1", std::atoi(argv[1]), 1, 1000, 1000},
                           calvion::kSystemDeviceNaming, &target);
  if (!checked.ok) {
    std::fprintf(stderr, "target: %s\n", checked.reason.c_str());
    return 2;
  }
  const calvion::CarrierSource carriers(target.transport);
  calvion::ModbusLink link(target, carriers.NewCarrier(), calvion::DebugLog());
  const calvion::Outcome opened = link.Open();
  if (!opened.ok) {
    std::fprintf(stderr, "open: %s\n", opened.reason.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto length = std::chrono::seconds(std::atoi(argv[2]));
  const Clock::time_point start = Clock::now();
  long reads = 0;
  uint16_t words[protocol::kLiveBlockCount];
  while (Clock::now() - start < length) {
    if (!link.Read(protocol::kLiveBlockStart, protocol::kLiveBlockCount, words).Ok()) {
      std::fprintf(stderr, "read %ld failed\n", reads);
      return 1;
    }
    ++reads;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.0f reads/s (%ld reads of %d registers in %.2f s)\n", reads / seconds, reads,
              protocol::kLiveBlockCount, seconds);
  return 0;
}
