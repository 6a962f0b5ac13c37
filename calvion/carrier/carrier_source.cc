/*
 * Chooses between TCP and one shared serial line at construction; a null bus_ later tells
 * NewCarrier to make a TCP carrier.
 */
#include <utility>

#include "calvion/carrier/carrier.h"
#include "calvion/carrier/serial_bus.h"

namespace calvion {

// bus_ is built from transport_, as the parameter is moved from by then, so transport_ must stay
// declared first.
CarrierSource::CarrierSource(Transport transport)
    : transport_(std::move(transport)),
      bus_(protocol::TraitsOf(transport_.kind).overTcp
               ? nullptr
               : std::make_shared<SerialBus>(transport_.serial)) {}

std::unique_ptr<Carrier> CarrierSource::NewCarrier() const {
  if (bus_ != nullptr) return NewSerialCarrier(bus_);
  return NewTcpCarrier(transport_.host, transport_.port);
}

}  // namespace calvion
