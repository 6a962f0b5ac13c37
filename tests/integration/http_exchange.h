// One HTTP/1.1 exchange with controller-sim's front panel over loopback,
// for tests on every platform (Wine included): RawClient, no HTTP library.
#ifndef SONDEX_TESTS_INTEGRATION_HTTP_EXCHANGE_H_
#define SONDEX_TESTS_INTEGRATION_HTTP_EXCHANGE_H_

#include <cstdint>
#include <string>

#include "tests/integration/raw_modbus_client.h"

namespace testsupport {

struct HttpAnswer {
  int status = 0;    // 0: no answer within the timeout
  std::string head;  // status line and headers
  std::string body;
};

// Sends METHOD target to 127.0.0.1:port with "Host: 127.0.0.1:PORT" (or
// host when given), "Connection: close" and, with a body, "Content-Type:
// application/json"; reads the answer until the server closes.
HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = "", const std::string& host = "",
                        Millis timeout = Millis(5000));

// "front panel on http://127.0.0.1:PORT/" -> PORT, 0 when line is not that.
uint16_t PortOfPanelLine(const std::string& line);

}  // namespace testsupport

#endif  // SONDEX_TESTS_INTEGRATION_HTTP_EXCHANGE_H_
