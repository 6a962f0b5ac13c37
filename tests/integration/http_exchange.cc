/*
 * Writes an HTTP request by hand, sends it through a RawClient and splits what comes back at the
 * first blank line. A failure at any step returns the answer with status 0. The port for such an
 * exchange can be taken from the panel's printed line.
 */
#include "tests/integration/http_exchange.h"

#include <regex>

namespace testsupport {

HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& host, Millis timeout) {
  HttpAnswer answer;
  RawClient client;
  if (!client.Connect(port, timeout)) return answer;
  // Connection: close matters because the end of the answer is recognized only by the server
  // closing.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " +
                        (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                        "\r\nConnection: close\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
  }
  request += "\r\n" + body;
  if (!client.Send(Bytes(request.begin(), request.end()))) return answer;
  Bytes received;
  if (!client.ReceiveUntilClosed(&received, timeout)) return answer;
  const std::string text(received.begin(), received.end());
  const size_t end = text.find("\r\n\r\n");
  std::smatch status;
  // The match results point into head, so it must be a named string that outlives them.
  const std::string head = text.substr(0, end);
  if (end == std::string::npos ||
      !std::regex_search(head, status, std::regex(R"(^HTTP/1\.1 ([0-9]{3}))"))) {
    return answer;
  }
  answer.status = std::stoi(status[1]);
  answer.head = head;
  answer.body = text.substr(end + 4);
  return answer;
}

uint16_t PortOfPanelLine(const std::string& line) {
  std::smatch match;
  // The whole line must match, so even a trailing line feed gives 0.
  if (!std::regex_match(line, match, std::regex(R"(front panel on http://127\.0\.0\.1:([0-9]+)/)"))) {
    return 0;
  }
  return static_cast<uint16_t>(std::stoi(match[1]));
}

}  // namespace testsupport
