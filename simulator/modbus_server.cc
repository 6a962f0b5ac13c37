#include "simulator/modbus_server.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace sim {
namespace {

// A client that sends requests faster than it reads answers is not read
// from while this many answers wait, so it cannot grow the server's memory.
constexpr size_t kMaxQueuedAnswers = 64;

// How often the model is stepped without requests: once a simulated second,
// but no more often than this (a fast clock steps in bigger pieces) and no
// less often than once a second.
constexpr double kMinTickSeconds = 0.02;
constexpr double kMaxTickSeconds = 1.0;

}  // namespace

struct ModbusServer::Connection {
  struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> frame;
  };

  Connection(asio::io_context& io, asio::ip::tcp::socket s)
      : socket(std::move(s)), idleTimer(io), delayTimer(io) {}

  asio::ip::tcp::socket socket;
  asio::steady_timer idleTimer;
  asio::steady_timer delayTimer;
  FrameReader reader;
  Session session;
  std::array<uint8_t, 1024> readBuffer{};
  std::deque<Outgoing> outbox;
  Clock::time_point lastActivity = Clock::now();
  int64_t answered = 0;
  bool reading = false;
  bool writing = false;
  bool waitingForDelay = false;
  bool closing = false;  // no more requests: close once the outbox is sent
  bool closed = false;
  std::list<ConnectionPtr>::iterator self;
};

ModbusServer::ModbusServer(asio::io_context& io, const SimOptions& options, ClockedModel* clocked)
    : io_(io),
      options_(options),
      clocked_(clocked),
      handler_(&clocked->Model(), options.slave),
      acceptor_(io),
      acceptRetry_(io),
      tick_(io),
      poweredOn_(Clock::now()) {
  for (const auto& [address, code] : options.exceptions) handler_.ForceException(address, code);
}

ModbusServer::~ModbusServer() { Stop(); }

bool ModbusServer::Listen(std::string* error) {
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options_.address, ec);
  if (ec) {
    *error = "cannot listen on '" + options_.address + "': not a numeric IP address";
    return false;
  }
  const asio::ip::tcp::endpoint endpoint(address, options_.port);
  const std::string where = options_.address + ":" + std::to_string(options_.port);
  acceptor_.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
  // On Windows this option would let another program take the port over.
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + where + ": " + ec.message();
    return false;
  }
  Accept();
  Tick();
  return true;
}

std::string ModbusServer::LocalAddress() const {
  asio::error_code ec;
  const asio::ip::tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
  if (ec) return {};
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  return host + ":" + std::to_string(endpoint.port());
}

void ModbusServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  tick_.cancel();
  while (!connections_.empty()) Close(connections_.front());
}

void ModbusServer::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try
      // again shortly instead of spinning.
      acceptRetry_.expires_after(std::chrono::milliseconds(50));
      acceptRetry_.async_wait([this](const asio::error_code& waited) {
        if (!waited && !stopped_) Accept();
      });
      return;
    }
    if (static_cast<int>(connections_.size()) >= options_.maxConnections) {
      EvictLeastRecentlyActive();
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(io_, std::move(socket));
    connections_.push_front(connection);
    connection->self = connections_.begin();
    StartRead(connection);
    ArmIdleTimer(connection);
    Accept();
  });
}

void ModbusServer::EvictLeastRecentlyActive() {
  auto oldest = std::min_element(
      connections_.begin(), connections_.end(),
      [](const ConnectionPtr& a, const ConnectionPtr& b) { return a->lastActivity < b->lastActivity; });
  if (oldest != connections_.end()) Close(*oldest);
}

void ModbusServer::StartRead(const ConnectionPtr& connection) {
  if (connection->reading || connection->closing || connection->closed) return;
  if (connection->outbox.size() >= kMaxQueuedAnswers) return;
  connection->reading = true;
  connection->socket.async_read_some(
      asio::buffer(connection->readBuffer),
      [this, connection](const asio::error_code& ec, size_t bytes) {
        connection->reading = false;
        if (connection->closed) return;
        if (ec) {
          // The peer closed or reset: nobody is left to read the answers.
          Close(connection);
          return;
        }
        connection->lastActivity = Clock::now();
        connection->reader.Append(connection->readBuffer.data(), bytes);
        Process(connection);
      });
}

void ModbusServer::Process(const ConnectionPtr& connection) {
  Request request;
  while (!connection->closing) {
    const ReadStatus status = connection->reader.Next(&request);
    if (status == ReadStatus::NeedMore) break;
    if (status == ReadStatus::Malformed) {
      connection->closing = true;
      break;
    }
    ++requestsSeen_;
    if (options_.stopAnsweringAfter >= 0 && requestsSeen_ > options_.stopAnsweringAfter) continue;
    CatchUp();
    Response response = handler_.Handle(request, &connection->session);
    if (response.disposition == Disposition::Close) {
      connection->closing = true;
      break;
    }
    if (response.disposition == Disposition::Silent) continue;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(options_.replyDelayMs);
    connection->outbox.push_back({due, std::move(response.frame)});
    ++connection->answered;
    if (options_.dropAfter >= 0 && connection->answered >= options_.dropAfter) {
      connection->closing = true;
    }
  }
  PumpWrites(connection);
  StartRead(connection);
}

void ModbusServer::PumpWrites(const ConnectionPtr& connection) {
  if (connection->closed || connection->writing || connection->waitingForDelay) return;
  if (connection->outbox.empty()) {
    if (connection->closing) Close(connection);
    return;
  }
  const Connection::Outgoing& next = connection->outbox.front();
  if (next.due > Clock::now()) {
    connection->waitingForDelay = true;
    connection->delayTimer.expires_at(next.due);
    connection->delayTimer.async_wait([this, connection](const asio::error_code&) {
      connection->waitingForDelay = false;
      if (!connection->closed) PumpWrites(connection);
    });
    return;
  }
  connection->writing = true;
  asio::async_write(connection->socket, asio::buffer(next.frame),
                    [this, connection](const asio::error_code& ec, size_t) {
                      connection->writing = false;
                      if (connection->closed) return;
                      if (ec) {
                        Close(connection);
                        return;
                      }
                      connection->outbox.pop_front();
                      PumpWrites(connection);
                      StartRead(connection);
                    });
}

void ModbusServer::ArmIdleTimer(const ConnectionPtr& connection) {
  const auto idle = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.idleSeconds));
  connection->idleTimer.expires_at(connection->lastActivity + idle);
  connection->idleTimer.async_wait([this, connection, idle](const asio::error_code& ec) {
    if (ec || connection->closed) return;
    if (Clock::now() - connection->lastActivity >= idle) {
      Close(connection);
    } else {
      ArmIdleTimer(connection);
    }
  });
}

void ModbusServer::Close(ConnectionPtr connection) {
  if (connection->closed) return;
  connection->closed = true;
  asio::error_code ignored;
  connection->socket.close(ignored);
  connection->idleTimer.cancel();
  connection->delayTimer.cancel();
  connections_.erase(connection->self);
}

void ModbusServer::CatchUp() {
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - poweredOn_).count();
  clocked_->AdvanceTo(wallSeconds * options_.speed);
}

void ModbusServer::Tick() {
  CatchUp();
  const double period = std::clamp(1.0 / options_.speed, kMinTickSeconds, kMaxTickSeconds);
  tick_.expires_after(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period)));
  tick_.async_wait([this](const asio::error_code& ec) {
    if (!ec && !stopped_) Tick();
  });
}

}  // namespace sim
