/*
 * Runs the transports, the plant's clock and the panel feed as handlers on one io_context.
 * Accepted sockets and the serial line become connections that share one request handler and one
 * fault gate, and each is given a callback that brings the plant up to the present. That same step
 * runs from the tick and before each snapshot, so simulated time follows elapsed wall time however
 * irregular the calls are. The accept, tick and publish handlers each arm their own successor
 * until the server is stopped.
 */
#include "simulator/modbus/modbus_server.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "simulator/exchange/unit_snapshot.h"
#include "simulator/modbus/line_carrier.h"
#include "simulator/net/listener.h"

namespace sim {
namespace {

// How often the plant is stepped without requests: once a simulated second,
// but no more often than this (a fast clock steps in bigger pieces) and no
// less often than once a second.
constexpr double kMinTickSeconds = 0.02;
constexpr double kMaxTickSeconds = 1.0;
// How often the front panel gets a new snapshot of the plant.
constexpr std::chrono::milliseconds kPublishPeriod(200);

}  // namespace

ModbusServer::ModbusServer(boost::asio::io_context& io, const ServerOptions& options, Plant* plant,
                           FaultBoard* board, PanelFeed* feed)
    : options_(options),
      plant_(plant),
      board_(board),
      feed_(feed),
      schedulePending_(!board->Pending().empty()),
      faultGate_(options.stopAnsweringAfter, board),
      handler_(plant, &faultGate_),
      connections_(plant, options.maxConnections),
      io_(io),
      acceptor_(io),
      acceptRetry_(io),
      rtuAcceptor_(io),
      rtuAcceptRetry_(io),
      tick_(io),
      publish_(io),
      poweredOn_(Clock::now()) {
  // With a panel, the plant's last second is handed over first, so the trend has a start before
  // the observer delivers later seconds.
  if (feed_ == nullptr) return;
  AddTrendPoints(plant_->LastSecond());
  plant_->SetSecondObserver([this](const std::vector<SecondSample>& samples) { AddTrendPoints(samples); });
}
// The plant outlives the server and its observer captures this, so the observer must be taken out
// here. Stop may already have run; a second call returns at once.
ModbusServer::~ModbusServer() {
  Stop();
  plant_->SetSecondObserver(nullptr);
}

bool ModbusServer::ListenOne(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                             uint16_t port, std::string* error) {
  const ListenResult result = ListenOn(acceptor, address, port);
  if (result.status == ListenStatus::NotNumeric) {
    *error = "cannot listen on '" + address + "': not a numeric IP address";
    return false;
  }
  if (result.status != ListenStatus::Listening) {
    *error = result.error;
    return false;
  }
  return true;
}

// Opens the pty or device and starts its connection straight away, with no accept step. For a
// device the path is set before the outcome is known, so the failure branch clears it again.
bool ModbusServer::OpenLine(std::string* error) {
  std::unique_ptr<Carrier> carrier;
  if (options_.lineSource == LineSource::Pty) {
    carrier = OpenPseudoTerminal(io_, options_.line, &linePath_, error);
  } else {
    carrier = OpenSerialDevice(io_, options_.line, error);
    linePath_ = options_.line.device;
  }
  if (!carrier) {
    linePath_.clear();
    return false;
  }
  connections_.Start(std::make_shared<Connection>(std::move(carrier), linePath_, nextConnection_++, ContextOf(),
                                                  TransportOf(TransportKind::RtuSerial)));
  return true;
}

// Everything is opened before the first accept is armed, so a failed port or line returns before
// any TCP client is taken. Tick and Publish each do a first round here and then rearm themselves.
bool ModbusServer::Listen(std::string* error) {
  if (options_.mbap && !ListenOne(acceptor_, options_.address, options_.port, error)) return false;
  if (options_.rtuTcp && !ListenOne(rtuAcceptor_, options_.rtuAddress, options_.rtuPort, error)) return false;
  if (options_.lineSource != LineSource::None && !OpenLine(error)) return false;
  if (options_.mbap) Accept(acceptor_, acceptRetry_, TransportKind::ModbusTcp);
  if (options_.rtuTcp) Accept(rtuAcceptor_, rtuAcceptRetry_, TransportKind::RtuOverTcp);
  Tick();
  if (feed_ != nullptr) Publish();
  return true;
}

namespace {

std::string LocalAddressOf(const boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint endpoint = acceptor.local_endpoint(ec);
  // An acceptor that was never opened, or is closed, reports an error here, which becomes the
  // empty string.
  if (ec) return {};
  return HostPort(endpoint);
}

}  // namespace

std::string ModbusServer::LocalAddress() const { return LocalAddressOf(acceptor_); }

std::string ModbusServer::RtuLocalAddress() const { return LocalAddressOf(rtuAcceptor_); }

Connection::Context ModbusServer::ContextOf() {
  return Connection::Context{
      &connections_, &handler_, &faultGate_, [this] { CatchUp(); },
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.idleSeconds)), feed_};
}

Transport ModbusServer::TransportOf(TransportKind kind) const {
  Transport transport;
  transport.kind = kind;
  transport.line = options_.line;
  transport.turnaround = options_.turnaround;
  // Only a real device counts as a uart; a pty is RtuSerial too but has no line timing of its own.
  transport.uart = kind == TransportKind::RtuSerial && options_.lineSource == LineSource::Device;
  transport.echo = kind == TransportKind::RtuSerial && options_.echo;
  return transport;
}

void ModbusServer::Stop() {
  if (stopped_) return;
  // Set before anything is cancelled: a handler already queued with success still runs, and this
  // flag is what keeps it from rearming.
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  rtuAcceptor_.close(ignored);
  rtuAcceptRetry_.cancel();
  tick_.cancel();
  publish_.cancel();
  connections_.StopAll();
}

void ModbusServer::Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retry,
                          TransportKind kind) {
  acceptor.async_accept([this, &acceptor, &retry, kind](const boost::system::error_code& ec,
                                                        boost::asio::ip::tcp::socket socket) {
    if (stopped_ || ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try
      // again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this, &acceptor, &retry, kind](const boost::system::error_code& waited) {
        if (!waited && !stopped_) Accept(acceptor, retry, kind);
      });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    boost::system::error_code peerError;
    const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(peerError);
    connections_.Start(std::make_shared<Connection>(
        std::make_unique<StreamCarrier<boost::asio::ip::tcp::socket>>(std::move(socket)),
        peerError ? "?" : HostPort(peer), nextConnection_++, ContextOf(), TransportOf(kind)));
    // One accept is outstanding per acceptor, so the next is armed only after this socket has been
    // handed on.
    Accept(acceptor, retry, kind);
  });
}

// The target is computed from the power-on time, not added up per call, so late ticks cause no
// drift: 10 s of wall time at speed 60 is 600 simulated seconds. With a change scheduled at 120,
// the plant runs to 120, takes the change, then runs on to 600.
void ModbusServer::CatchUp() {
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - poweredOn_).count();
  const double target = wallSeconds * options_.speed;
  // A scheduled change takes effect at its simulated time, not at the first
  // request or tick after it: the plant stops there for it.
  while (schedulePending_) {
    const std::vector<ScheduledFault> pending = board_->Pending();
    if (pending.empty()) {
      // Cleared for good, so later calls no longer ask the board for its schedule.
      schedulePending_ = false;
    } else if (pending.front().atSeconds > target) {
      break;
    } else {
      plant_->AdvanceTo(pending.front().atSeconds);
      board_->ApplyDue(plant_->Now());
      TakeFaults();
    }
  }
  plant_->AdvanceTo(target);
  // Taken after the advance, so a change switched by hand acts from now on and not on the stretch
  // just simulated.
  TakeFaults();
}

// An unchanged generation makes this cheap enough for every request; faultsTaken_ forces the first
// pass. The generation kept is that of the state actually applied, so a change landing after
// State() is noticed next time.
void ModbusServer::TakeFaults() {
  if (faultsTaken_ && board_->Generation() == faultGeneration_) return;
  const std::shared_ptr<const FaultState> state = board_->State();
  faultsTaken_ = true;
  faultGeneration_ = state->generation;
  faultGate_.Take(state->link);
  for (const auto& unit : plant_->Units()) unit->Model().SetFaults(state->Unit(unit->UnitId()));
}

// Needs a feed; Listen calls it only when there is one.
void ModbusServer::Publish() {
  CatchUp();
  PlantSnapshot snapshot;
  snapshot.speed = options_.speed;
  for (const auto& unit : plant_->Units()) {
    snapshot.units.push_back(UnitSnapshotOf(*unit, plant_->Now()));
    snapshot.pages.push_back(UnitPagesOf(*unit));
  }
  snapshot.clients = connections_.Clients();
  feed_->Publish(std::move(snapshot));
  publish_.expires_after(kPublishPeriod);
  publish_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !stopped_) Publish();
  });
}

void ModbusServer::AddTrendPoints(const std::vector<SecondSample>& samples) {
  for (const SecondSample& sample : samples) feed_->AddTrendPoint(sample.unit, TrendPointOf(sample));
}

void ModbusServer::Tick() {
  CatchUp();
  // Speed 10 ticks every 0.1 s; speed 100 would need 0.01 s, is held at 0.02 s and so steps two
  // simulated seconds; speed 0.5 is held at 1 s.
  const double period = std::clamp(1.0 / options_.speed, kMinTickSeconds, kMaxTickSeconds);
  tick_.expires_after(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period)));
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !stopped_) Tick();
  });
}

}  // namespace sim
