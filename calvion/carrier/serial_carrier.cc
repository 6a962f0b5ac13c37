// A link's frames on a serial line it shares through a SerialBus: RTU on a
// line, where the only defence against a late answer is to wait it out.
#include <algorithm>
#include <utility>

#include "calvion/carrier/carrier.h"
#include "calvion/carrier/serial_bus.h"

namespace calvion {
namespace {

// Keeps no port of its own: each call asks bus_ for the current one, so a port reopened through
// the bus is picked up at the next call. Passing this tells the bus which of its links is calling.
class SerialCarrier final : public Carrier {
 public:
  explicit SerialCarrier(std::shared_ptr<SerialBus> bus) : bus_(std::move(bus)) {}
  // The port is the bus's: it outlives this link when the other still uses it.
  ~SerialCarrier() override = default;

  CarrierKind Kind() const override { return CarrierKind::Line; }
  std::string Where() const override { return bus_->Line().device; }
  std::chrono::microseconds WireTime(size_t bytes) const override {
    return protocol::WireTime(bytes, bus_->Line());
  }

  bool TakeTurn(const std::atomic<bool>& cancel, TurnNews* news) override {
    return bus_->Acquire(this, cancel, news);
  }
  void EndTurn() override { bus_->Release(this); }

  // The time-out and the cancel flag go unused: Reopen takes neither.
  Outcome Open(int32_t, const std::atomic<bool>&, std::string* note) override {
    return bus_->Reopen(note);
  }
  bool IsOpen() const override { return bus_->Port() != nullptr; }
  void Close() override { bus_->ClosePort(this); }

  Settled Settle(std::chrono::microseconds quietFor, Deadline deadline,
                 const std::atomic<bool>& cancel) override {
    // The caller may ask for a longer silence than SilentInterval gives for this line, but does
    // not get a shorter one: with 2 ms asked and an interval of 4 ms, the wait is for 4 ms.
    const QuietLine quiet = WaitUntilQuiet(
        bus_->Port(), std::max(quietFor, SilentInterval(bus_->Line())), deadline, cancel);
    Settled settled;
    settled.discarded = quiet.discarded;
    settled.error = quiet.error;
    switch (quiet.status) {
      case QuietLine::Status::Quiet:
        // Bytes thrown away on the way to silence are reported as Waiting although the line is
        // quiet by now, so that the caller learns of them: 0 discarded gives Quiet, 5 give
        // Waiting.
        settled.status = quiet.discarded == 0 ? Settled::Status::Quiet : Settled::Status::Waiting;
        break;
      case QuietLine::Status::TimedOut: settled.status = Settled::Status::TimedOut; break;
      case QuietLine::Status::Closed: settled.status = Settled::Status::Closed; break;
      case QuietLine::Status::Failed: settled.status = Settled::Status::Failed; break;
    }
    return settled;
  }
  bool Send(const uint8_t* data, size_t size, Deadline deadline, const std::atomic<bool>& cancel,
            std::string* error) override {
    // Told before the first byte leaves, so the bus knows of the request even when SendAll fails
    // halfway.
    bus_->RequestSent(this);
    return SendAll(bus_->Port(), data, size, deadline, cancel, error);
  }
  Received Receive(uint8_t* data, size_t size, Deadline deadline,
                   const std::atomic<bool>& cancel) override {
    return ReceiveBefore(bus_->Port(), data, size, deadline, cancel);
  }

  void Interrupt() override { bus_->Wake(this); }

 private:
  const std::shared_ptr<SerialBus> bus_;
};

}  // namespace

std::unique_ptr<Carrier> NewSerialCarrier(std::shared_ptr<SerialBus> bus) {
  return std::make_unique<SerialCarrier>(std::move(bus));
}

}  // namespace calvion
