// The front panel's HTTP answers: one parsed request in, one response out,
// no sockets.  The connection parses the bytes (and answers what cannot be
// parsed); everything a well-formed request may be refused for is decided
// here, so tests and the fuzzer reach it without a network.
#ifndef SONDEX_SIMULATOR_PANEL_PANEL_HANDLER_H_
#define SONDEX_SIMULATOR_PANEL_PANEL_HANDLER_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/panel_feed.h"

namespace panel {

// A request body beyond this is refused with 413 (by the connection, whose
// parser stops reading it).
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

struct HttpRequest {
  std::string method;       // as sent: "GET", "POST", "PUT", ...
  std::string target;       // path and query: "/api/units/3/trend?since=120"
  std::string host;         // the (first) Host header; empty when absent
  std::string contentType;  // empty when absent
  std::string origin;       // the (first) Origin header; empty when absent
  bool hasOrigin = false;
  // More than one Host, or more than one Origin, header: which one counts
  // would be a guess, so the request is refused with 400.
  bool repeatedHost = false;
  bool repeatedOrigin = false;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;                  // empty for HEAD
  std::size_t contentLength = 0;     // of the body a GET would carry
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and -Length
};

class PanelHandler {
 public:
  // feed and faults outlive the handler.  listenAddress is the numeric
  // address the panel listens on (an IPv6 address without brackets) and
  // port the port actually bound: requests must name either it or
  // localhost:port in their Host header.  servedUnits are the unit ids of
  // the plant, in served order.  lineFaults: an RTU transport is served,
  // so the line faults (the table's rtuOnly rows) are in the fault kinds,
  // the fault state and what POST /api/faults takes; without it they are
  // unknown there, as if the table had no such rows.
  PanelHandler(const sim::PanelFeed* feed, sim::FaultBoard* faults, std::vector<int> servedUnits,
               const std::string& listenAddress, int port, bool lineFaults = false);

  // Any thread; the HTTP thread in practice.  Reads the feed and the fault
  // board, sets or clears a fault for POST /api/faults.
  HttpResponse Handle(const HttpRequest& request) const;

  // The answer to a request whose body the parser stopped reading at
  // kMaxBodyBytes, and to bytes that are no HTTP request.
  static HttpResponse TooLarge();
  static HttpResponse Malformed();

  // "http://ADDRESS:PORT": the origin of the page this handler serves.
  const std::string& Origin() const { return origin_; }

 private:
  HttpResponse Route(const HttpRequest& request, const std::string& path,
                     const std::string& query) const;
  HttpResponse Units() const;
  HttpResponse Unit(int unit) const;
  HttpResponse Trend(int unit, const std::string& query) const;
  HttpResponse Pages(int unit) const;
  HttpResponse Traffic() const;
  HttpResponse Faults() const;
  HttpResponse SetFault(const HttpRequest& request) const;
  bool Served(int unit) const;

  const sim::PanelFeed* feed_;
  sim::FaultBoard* faults_;
  std::vector<int> servedUnits_;
  bool lineFaults_;
  std::string hostAddress_;    // "127.0.0.1:8080" or "[::1]:8080"
  std::string hostLocalhost_;  // "localhost:8080"
  std::string origin_;
};

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_PANEL_HANDLER_H_
