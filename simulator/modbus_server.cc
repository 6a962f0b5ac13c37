/*
 * Accepts Modbus TCP clients and keeps the plant's simulated time in step with the steady clock.
 * Listen opens the socket and then starts two self-renewing chains of asynchronous waits, one
 * taking connections and one stepping the plant. Each accepted connection also gets a callback to
 * CatchUp, so that it can bring the plant up to the present itself. Stop ends both chains.
 */
#include "simulator/modbus_server.h"

#include <algorithm>

namespace sim {
namespace {

// How often the plant is stepped without requests: once a simulated second,
// but no more often than this (a fast clock steps in bigger pieces) and no
// less often than once a second.
constexpr double kMinTickSeconds = 0.02;
constexpr double kMaxTickSeconds = 1.0;

}  // namespace

// Simulated time counts from construction, not from Listen: poweredOn_ is the zero point CatchUp
// measures from.
ModbusServer::ModbusServer(asio::io_context& io, const SimOptions& options, Plant* plant)
    : options_(options),
      plant_(plant),
      faults_(options.faults),
      handler_(plant, &faults_),
      connections_(plant, options.maxConnections),
      acceptor_(io),
      acceptRetry_(io),
      tick_(io),
      poweredOn_(Clock::now()) {}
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
  // Asks the socket rather than the options, so a configured port 0 shows as the port the system
  // chose.
  const asio::ip::tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
  if (ec) return {};
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  return host + ":" + std::to_string(endpoint.port());
}

void ModbusServer::Stop() {
  if (stopped_) return;
  // Cancelling cannot recall a handler already queued with success; such a handler sees this flag
  // and does not renew its chain.
  stopped_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  tick_.cancel();
  connections_.StopAll();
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
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    const Connection::Context context{
        &connections_, &handler_, &faults_, [this] { CatchUp(); },
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options_.idleSeconds))};
    connections_.Start(std::make_shared<Connection>(std::move(socket), nextConnection_++, context));
    Accept();
  });
}

void ModbusServer::CatchUp() {
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - poweredOn_).count();
  // Taken from the total elapsed time, so a late tick loses nothing and errors do not add up: 3 s
  // after power-on at speed 10 the plant goes to 30 s.
  plant_->AdvanceTo(wallSeconds * options_.speed);
}

void ModbusServer::Tick() {
  CatchUp();
  // Speed 10 ticks every 0.1 s; speed 100 would need 0.01 s and is held at 0.02 s, two simulated
  // seconds per tick; speed 0.5 is held at 1 s.
  const double period = std::clamp(1.0 / options_.speed, kMinTickSeconds, kMaxTickSeconds);
  tick_.expires_after(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period)));
  tick_.async_wait([this](const asio::error_code& ec) {
    if (!ec && !stopped_) Tick();
  });
}

}  // namespace sim
