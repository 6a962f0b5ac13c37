// libFuzzer target: any byte stream through Beast's request parser (with the
// panel's body limit) and the front panel's handler, with a plant published
// and faults on.  Beyond the sanitizers' checks, every answer must be one the
// handler documents, say how long its body is, and a refused POST must leave
// the faults as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "simulator/panel/beast_request.h"
#include "simulator/panel/panel_handler.h"

namespace {

namespace http = boost::beast::http;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::PanelFeed feed;
  sim::PlantSnapshot plant;
  plant.units.resize(2);
  plant.units[0].unit = 1;
  plant.units[1].unit = 3;
  plant.pages = {{1, {}}, {3, {}}};
  plant.clients.push_back({"127.0.0.1:5000", 1, 0, "read 31 @ 0 unit 1", 1});
  feed.Publish(plant);
  feed.AddTrendPoint(1, {});
  sim::FaultBoard faults;
  std::string error;
  sim::FaultChange change;
  change.kind = sim::FaultKind::SensorBreak;
  change.unit = 3;
  faults.Apply(change, &error);
  const panel::PanelHandler handler(&feed, &faults, {1, 3}, "127.0.0.1", 8080);

  // Requests back to back, as a keep-alive connection sends them.
  size_t at = 0;
  while (at < size) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(panel::kMaxBodyBytes);
    parser.eager(true);
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(data + at, size - at), ec);
    if (ec || !parser.is_done()) {
      // What the connection answers instead of asking the handler.
      Check(panel::PanelHandler::TooLarge().status == 413 && panel::PanelHandler::Malformed().status == 400);
      return 0;
    }
    at += used;
    const uint64_t before = faults.Generation();
    const panel::HttpResponse response = handler.Handle(panel::FromBeast(parser.get()));
    const int s = response.status;
    Check(s == 200 || s == 400 || s == 403 || s == 404 || s == 405 || s == 503);
    Check(response.contentLength >= response.body.size());
    Check(parser.get().method() == http::verb::head || response.contentLength == response.body.size());
    Check(s == 200 || faults.Generation() == before);
    if (used == 0) return 0;
  }
  return 0;
}
