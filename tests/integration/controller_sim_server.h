// controller-sim started for one test on a free loopback port.
#ifndef SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_
#define SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_

#include <string>
#include <vector>

#include "tests/integration/raw_modbus_client.h"
#include "tests/support/process.h"
#include "tests/support/startup_line.h"

namespace testsupport {

class SimServer {
 public:
  // Starts CONTROLLER_SIM with --listen 127.0.0.1:0 and extra, and waits
  // for its "listening on" line; port() is 0 when none came.
  explicit SimServer(const std::vector<std::string>& extra = {}, int startTimeoutMs = 10000) {
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (process_.Start(CONTROLLER_SIM, arguments)) {
      started_ = WaitForStartupLine(process_, {kListeningOn}, startTimeoutMs);
    }
  }

  uint16_t port() const { return started_.port; }
  // The "listening on" line, and what came before it (nothing, from
  // controller-sim).
  const std::string& line() const { return started_.line; }
  const std::string& before() const { return started_.before; }
  BackgroundProcess& process() { return process_; }

 private:
  BackgroundProcess process_;
  StartupLine started_;
};

}  // namespace testsupport

#endif  // SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_
