// The server on loopback sockets: what only the connection decides (bodies
// over the limit, bytes that are no HTTP, keep-alive), and that it answers
// through the handler at all.  The handler's own tests cover the routes.
#include "simulator/panel/front_panel_server.h"
#include "simulator/panel/panel_handler.h"

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace panel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class FrontPanelServerTest : public ::testing::Test {
 protected:
  // Publishes before starting the server, so that /api/units has a snapshot to answer from. A
  // failed ASSERT in SetUp also keeps the test body from running without a port.
  void SetUp() override {
    sim::PlantSnapshot plant;
    plant.units.resize(1);
    plant.units[0].unit = 7;
    // 42.5 has an exact float value, so it comes out as "42.5" in the JSON text and the test can
    // search for it as a string.
    plant.units[0].live.pv = 42.5f;
    feed_.Publish(plant);
    std::string error;
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the port
    // picked is then read back from Url().
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, &feed_, &faults_, {7}, &error)) << error;
    const std::string url = server_.Url();
    ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
    ASSERT_EQ('/', url.back());
    port_ = static_cast<unsigned short>(std::stoi(url.substr(17, url.size() - 18)));
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  // Sends raw bytes on a new connection and reads one response.
  http::response<http::string_body> Exchange(tcp::socket& socket, const std::string& bytes) {
    net::write(socket, net::buffer(bytes));
    http::response<http::string_body> response;
    beast::error_code ec;
    // A read may take in more bytes than the one response needs. The rest stays in buffer_, so
    // later reads on the same connection must use the same buffer.
    http::read(socket, buffer_, response, ec);
    EXPECT_FALSE(ec) << ec.message();
    return response;
  }

  tcp::socket Connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  }

  sim::PanelFeed feed_;
  sim::FaultBoard faults_;
  // Declared after the feed and the fault board it was given pointers to, so it is destroyed
  // before them.
  FrontPanelServer server_;
  unsigned short port_ = 0;
  std::string host_;
  net::io_context io_;
  beast::flat_buffer buffer_;
};

TEST_F(FrontPanelServerTest, AnswersSeveralRequestsOnOneConnection) {
  tcp::socket socket = Connect();
  auto units = Exchange(socket, Get("/api/units"));
  EXPECT_EQ(200u, units.result_int());
  EXPECT_EQ("application/json", units[http::field::content_type]);
  EXPECT_NE(std::string::npos, units.body().find("\"pv\":42.5")) << units.body();
  EXPECT_TRUE(units.keep_alive());

  auto page = Exchange(socket, Get("/"));
  EXPECT_EQ(200u, page.result_int());
  EXPECT_NE(std::string::npos, page.body().find("<!DOCTYPE html>"));

  // A HEAD answer states the length of a body it does not carry.
  net::write(socket, net::buffer("HEAD /chart.min.js HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
  http::response_parser<http::empty_body> head;
  // Tells the parser to expect no body. Otherwise it would wait for the bytes that Content-Length
  // promises and the server does not send.
  head.skip(true);
  beast::error_code ec;
  http::read(socket, buffer_, head, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(200u, head.get().result_int());
  EXPECT_GT(head.content_length().value_or(0), 100000u);

  // Had the server sent a body after the HEAD, its bytes would be read here in place of a status
  // line.
  EXPECT_EQ(200u, Exchange(socket, Get("/api/faults")).result_int()) << "still in step after the HEAD";
}

TEST_F(FrontPanelServerTest, RefusesWhatTheParserStopsOn) {
  {
    tcp::socket socket = Connect();
    // One byte over the limit, 65537 in all, the smallest body that must be refused.
    const std::string big(kMaxBodyBytes + 1, 'x');
    auto response = Exchange(socket, "POST /api/faults HTTP/1.1\r\nHost: " + host_ +
                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(big.size()) + "\r\n\r\n" + big);
    EXPECT_EQ(413u, response.result_int());
    // The connection must end with this answer: what is left of the body would otherwise be taken
    // for the start of the next request.
    EXPECT_FALSE(response.keep_alive());
  }
  {
    tcp::socket socket = Connect();
    auto response = Exchange(socket, "NOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(400u, response.result_int());
  }
  {
    tcp::socket socket = Connect();
    // Well-formed HTTP, so the connection lets it pass and the 403 comes from the handler's Host
    // check.
    auto response = Exchange(socket, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    EXPECT_EQ(403u, response.result_int());
  }
  {
    // A body at the limit is read whole, and judged as JSON.
    tcp::socket socket = Connect();
    // The text around the padding is 42 characters before and 2 after, 44 together, so 65492
    // spaces bring the body to exactly 65536 bytes.
    const std::string body = "{\"kind\":\"stop-answering\",\"on\":true,\"pad\":\"" +
                             std::string(kMaxBodyBytes - 44, ' ') + "\"}";
    ASSERT_EQ(kMaxBodyBytes, body.size());
    auto response = Exchange(socket, "POST /api/faults HTTP/1.1\r\nHost: " + host_ +
                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(200u, response.result_int()) << response.body();
    EXPECT_TRUE(faults_.State()->link.On(sim::FaultKind::StopAnswering));
  }
}

// Two Host or two Origin headers on the wire, the first of them right: the
// connection must tell the handler there were two.
TEST_F(FrontPanelServerTest, RefusesRepeatedHostAndOrigin) {
  // Ends after a header line, without the blank line that closes the headers, so each case can
  // append more of them. The 35 in Content-Length must match the body below.
  const std::string post = "POST /api/faults HTTP/1.1\r\nHost: " + host_ +
                           "\r\nContent-Type: application/json\r\nContent-Length: 35\r\n";
  const std::string body = "{\"kind\":\"stop-answering\",\"on\":true}";
  ASSERT_EQ(35u, body.size());
  struct Case {
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"GET /api/units HTTP/1.1\r\nHost: " + host_ + "\r\nHost: evil.example\r\n\r\n",
       "{\"error\":\"more than one Host header\"}\n"},
      {"GET /api/units HTTP/1.1\r\nHost: " + host_ + "\r\nhost: " + host_ + "\r\n\r\n",
       "{\"error\":\"more than one Host header\"}\n"},
      {post + "Origin: http://" + host_ + "\r\nOrigin: http://evil.example\r\n\r\n" + body,
       "{\"error\":\"more than one Origin header\"}\n"},
      {post + "Host: evil.example\r\n\r\n" + body, "{\"error\":\"more than one Host header\"}\n"},
  };
  for (const Case& c : cases) {
    tcp::socket socket = Connect();
    auto response = Exchange(socket, c.bytes);
    EXPECT_EQ(400u, response.result_int()) << c.bytes;
    EXPECT_EQ(c.error, response.body()) << c.bytes;
  }
  // One check after the loop is enough: nothing in between clears the fault, so it would still be
  // on if a refused POST had set it.
  EXPECT_FALSE(faults_.State()->link.On(sim::FaultKind::StopAnswering)) << "a refused POST changes nothing";
  // The same POST with one of each goes through.
  tcp::socket socket = Connect();
  auto accepted = Exchange(socket, post + "Origin: http://" + host_ + "\r\n\r\n" + body);
  EXPECT_EQ(200u, accepted.result_int()) << accepted.body();
  EXPECT_TRUE(faults_.State()->link.On(sim::FaultKind::StopAnswering));
}

TEST_F(FrontPanelServerTest, StopClosesOpenConnections) {
  tcp::socket socket = Connect();
  // A full exchange first proves that the server has accepted the connection, so Stop has an open
  // one to close.
  EXPECT_EQ(200u, Exchange(socket, Get("/api/faults")).result_int());
  server_.Stop();
  char byte = 0;
  beast::error_code ec;
  // The server owes no bytes here, so a read can end only in an error, whether end of stream or a
  // reset.
  socket.read_some(net::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "the connection must be closed";
  server_.Stop();  // a second Stop does nothing
}

TEST(FrontPanelServerStart, RefusesBadAddressesAndTakenPorts) {
  sim::PanelFeed feed;
  sim::FaultBoard faults;
  FrontPanelServer first;
  std::string error;
  // Names are not resolved: the address must be numeric, and the message quotes what was given.
  EXPECT_FALSE(first.Start("localhost", 0, &feed, &faults, {1}, &error));
  EXPECT_EQ("front panel: cannot listen on 'localhost:0': not a numeric IP address and port", error);
  ASSERT_TRUE(first.Start("127.0.0.1", 0, &feed, &faults, {1}, &error)) << error;
  const std::string url = first.Url();
  const int port = std::stoi(url.substr(17, url.size() - 18));
  FrontPanelServer second;
  // The first server still holds the port, so the second must fail with a message naming address
  // and port, and it has no URL to report afterwards.
  EXPECT_FALSE(second.Start("127.0.0.1", port, &feed, &faults, {1}, &error));
  EXPECT_EQ(0u, error.rfind("front panel: cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0))
      << error;
  EXPECT_EQ("", second.Url());
}

}  // namespace
}  // namespace panel
