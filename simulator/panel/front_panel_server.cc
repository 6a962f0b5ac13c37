#include "simulator/panel/front_panel_server.h"

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "simulator/net/listener.h"
#include "simulator/panel/beast_request.h"
#include "simulator/panel/panel_handler.h"

namespace panel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A browser keeps a connection open between its polls; one silent this long
// is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// How long a closing connection still reads what its peer sends.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
// Connections served at once; beyond this a new one is closed at once, so a
// runaway client cannot take the process's memory.
constexpr int kMaxConnections = 64;

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == beast::error_code(http::error::bad_method).category();
}

// One socket's chain: read a request, answer it, read the next.  Where it is
// in that chain is its whole state; the pending operation keeps it alive.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const PanelHandler& handler, int* live)
      : stream_(std::move(socket)), handler_(handler), live_(live) {
    ++*live_;
  }
  ~Connection() { --*live_; }

  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return Send(PanelHandler::TooLarge(), 11, false);
    if (ec && IsParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Send(PanelHandler::Malformed(), 11, false);
    }
    if (ec) return Close();  // closed by the peer, timed out, or the server stops
    const http::request<http::string_body>& request = parser_->get();
    Send(handler_.Handle(FromBeast(request)), request.version(), request.keep_alive());
  }

  void Send(HttpResponse answer, unsigned version, bool keepAlive) {
    response_ = {};
    response_.version(version);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.body() = std::move(answer.body);
    response_.content_length(answer.contentLength);
    response_.keep_alive(keepAlive);
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        if (!keepAlive) return self->Linger();
                        self->Read();
                      });
  }

  // After the last answer: the peer may still be sending what we refused to
  // read (a body over the limit).  Closing with unread bytes would reset the
  // connection and could destroy the answer before the peer reads it, so
  // the rest is read and dropped first, for a bounded time.
  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::array<char, 4096> drain_;
  const PanelHandler& handler_;
  int* live_;
};

}  // namespace

// Destroyed in reverse order: the io_context goes before what its pending
// handlers (the connections) still refer to.
struct FrontPanelServer::Runtime {
  std::optional<PanelHandler> handler;
  int liveConnections = 0;
  std::string url;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer acceptRetry{io};
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than spin.
        acceptRetry.expires_after(std::chrono::milliseconds(100));
        acceptRetry.async_wait([this](beast::error_code waited) {
          if (!waited) Accept();
        });
        return;
      }
      if (liveConnections < kMaxConnections) {
        std::make_shared<Connection>(std::move(socket), *handler, &liveConnections)->Read();
      }
      Accept();
    });
  }
};

FrontPanelServer::FrontPanelServer() = default;

FrontPanelServer::~FrontPanelServer() { Stop(); }

bool FrontPanelServer::Start(const std::string& address, int port, sim::PanelFeed* feed,
                             sim::FaultBoard* faults, std::vector<int> servedUnits, std::string* error,
                             bool lineFaults) {
  const std::string notNumeric = "front panel: cannot listen on '" + address + ":" + std::to_string(port) +
                                 "': not a numeric IP address and port";
  if (port < 0 || port > 65535) {
    *error = notNumeric;
    return false;
  }
  auto runtime = std::make_unique<Runtime>();
  const sim::ListenResult listened = sim::ListenOn(runtime->acceptor, address, static_cast<uint16_t>(port));
  if (listened.status == sim::ListenStatus::NotNumeric) {
    *error = notNumeric;
    return false;
  }
  if (listened.status != sim::ListenStatus::Listening) {
    *error = "front panel: " + listened.error;
    return false;
  }
  runtime->handler.emplace(feed, faults, std::move(servedUnits), listened.bound.address().to_string(),
                           listened.bound.port(), lineFaults);
  runtime->url = runtime->handler->Origin() + "/";
  runtime->Accept();
  Runtime* raw = runtime.get();
  runtime->thread = std::thread([raw] { raw->io.run(); });
  runtime_ = std::move(runtime);
  return true;
}

std::string FrontPanelServer::Url() const { return runtime_ ? runtime_->url : std::string(); }

void FrontPanelServer::Stop() {
  if (!runtime_) return;
  runtime_->io.stop();
  runtime_->thread.join();
  // Destroying the io_context destroys the pending handlers, and with them
  // the connections and their sockets.
  runtime_.reset();
}

}  // namespace panel
