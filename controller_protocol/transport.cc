/*
 * Finds a transport's name, framing and carrier by its kind in one constant table.
 */
#include "controller_protocol/transport.h"

namespace protocol {
namespace {

constexpr TransportTraits kTransports[] = {
    {TransportKind::ModbusTcp, "mbap", &MbapFraming, true},
    {TransportKind::RtuOverTcp, "rtu-tcp", &RtuFraming, true},
    {TransportKind::RtuSerial, "serial", &RtuFraming, false},
};

}  // namespace

const TransportTraits& TraitsOf(TransportKind kind) {
  for (const TransportTraits& row : kTransports) {
    if (row.kind == kind) return row;
  }
  // Reached only by a value outside the enumerators, which gets the ModbusTcp row.
  return kTransports[0];
}

}  // namespace protocol
