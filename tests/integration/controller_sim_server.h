// controller-sim started for one test on a free loopback port.
#ifndef SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_
#define SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_

#include <string>
#include <vector>

#include "tests/integration/raw_modbus_client.h"
#include "tests/support/process.h"
#include "tests/support/server_process.h"

namespace testsupport {

class SimServer {
 public:
  // Starts CONTROLLER_SIM with --listen 127.0.0.1:0 and extra, and reads its
  // "listening on" line; port() is 0 when that failed.
  explicit SimServer(const std::vector<std::string>& extra = {}, int startTimeoutMs = 10000) {
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (process_.Start(CONTROLLER_SIM, arguments) && process_.ReadLine(startTimeoutMs, &line_)) {
      port_ = PortOfListeningLine(line_);
    }
  }

  uint16_t port() const { return port_; }
  const std::string& line() const { return line_; }
  BackgroundProcess& process() { return process_; }

 private:
  BackgroundProcess process_;
  std::string line_;
  uint16_t port_ = 0;
};

}  // namespace testsupport

#endif  // SONDEX_TESTS_INTEGRATION_CONTROLLER_SIM_SERVER_H_
