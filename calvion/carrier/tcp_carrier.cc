// A link's frames over a TCP connection of its own (tcp_socket.h).
#include <mutex>
#include <utility>

#include "calvion/carrier/carrier.h"
#include "calvion/io/tcp_socket.h"

namespace calvion {
namespace {

class TcpCarrier final : public Carrier {
 public:
  TcpCarrier(std::string host, int32_t port) : host_(std::move(host)), port_(port) {}
  ~TcpCarrier() override { Close(); }

  CarrierKind Kind() const override { return CarrierKind::Stream; }
  std::string Where() const override { return HostPort(host_, port_); }
  std::chrono::microseconds WireTime(size_t) const override { return {}; }

  bool TakeTurn(const std::atomic<bool>& cancel, TurnNews* news) override {
    *news = TurnNews{};
    return !cancel.load();
  }
  void EndTurn() override {}

  Outcome Open(int32_t timeoutMs, const std::atomic<bool>& cancel, std::string* note) override {
    Close();
    note->clear();
    const Connected connected = ConnectTcp(host_, port_, timeoutMs, cancel);
    if (connected.socket == kNoSocket) {
      return Outcome::Refused("connect to " + Where() + ": " + connected.error);
    }
    // A name says which of its addresses answered.
    if (connected.peer != Where()) *note = "connected to " + Where() + " at " + connected.peer;
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = connected.socket;
    // An Interrupt that came while connecting found no socket to shut down.
    if (cancel.load()) ShutdownSocket(socket_);
    return Outcome::Done();
  }
  bool IsOpen() const override { return socket_ != kNoSocket; }
  void Close() override {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ == kNoSocket) return;
    CloseSocket(socket_);
    socket_ = kNoSocket;
  }

  Settled Settle(std::chrono::microseconds, Deadline, const std::atomic<bool>&) override {
    Settled settled;
    switch (PeekIdle(socket_)) {
      case IdleState::Quiet: settled.status = Settled::Status::Quiet; break;
      case IdleState::Unexpected: settled.status = Settled::Status::Waiting; break;
      case IdleState::Closed: settled.status = Settled::Status::Closed; break;
    }
    return settled;
  }
  bool Send(const uint8_t* data, size_t size, Deadline deadline, const std::atomic<bool>& cancel,
            std::string* error) override {
    return SendAll(socket_, data, size, deadline, cancel, error);
  }
  Received Receive(uint8_t* data, size_t size, Deadline deadline,
                   const std::atomic<bool>& cancel) override {
    return ReceiveBefore(socket_, data, size, deadline, cancel);
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ != kNoSocket) ShutdownSocket(socket_);
  }

 private:
  const std::string host_;
  const int32_t port_;
  // Guards the socket number against Interrupt: the socket is never closed
  // while Interrupt may shut it down, nor shut down after it was closed.
  std::mutex socketMutex_;
  int socket_ = kNoSocket;
};

}  // namespace

std::unique_ptr<Carrier> NewTcpCarrier(const std::string& host, int32_t port) {
  return std::make_unique<TcpCarrier>(host, port);
}

}  // namespace calvion
