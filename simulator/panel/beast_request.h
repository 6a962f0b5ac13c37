// What the handler needs of a request Boost.Beast parsed: shared by the
// connection and the fuzz target, so both hand the handler the same thing.
#ifndef SONDEX_SIMULATOR_PANEL_BEAST_REQUEST_H_
#define SONDEX_SIMULATOR_PANEL_BEAST_REQUEST_H_

#include <string>

#include <boost/beast/http.hpp>

#include "simulator/panel/panel_handler.h"

namespace panel {

inline HttpRequest FromBeast(const boost::beast::http::request<boost::beast::http::string_body>& request) {
  namespace http = boost::beast::http;
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  out.host = std::string(request[http::field::host]);
  out.repeatedHost = request.count(http::field::host) > 1;
  out.contentType = std::string(request[http::field::content_type]);
  const auto origin = request.find(http::field::origin);
  out.hasOrigin = origin != request.end();
  if (out.hasOrigin) out.origin = std::string(origin->value());
  out.repeatedOrigin = request.count(http::field::origin) > 1;
  out.body = request.body();
  return out;
}

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_BEAST_REQUEST_H_
