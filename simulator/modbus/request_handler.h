// The Modbus service: routes one typed request to the unit it names and
// says what goes back, as a type: an answer (an exception answer among
// them), or silence.  No bytes, no sockets and no clock: a framing decoded
// the request and encodes the answer (controller_protocol/mbap_framing.h),
// and the caller brings the plant up to the present before each request and
// owns the thread that calls Handle.
//
// Routing on Modbus TCP (Routing::Gateway): a plant of one unit answers its
// own id and 255 and keeps silent for any other; a plant of several answers
// the ids it serves and, as a gateway does, exception 0x0B for any other
// (255 included).  On an RTU line (Routing::Bus) every unit sits on the
// line and there is no gateway: only a unit the plant serves answers, any
// other id gets silence (255 too), and unit 0 is broadcast: a write runs on
// every unit, in served order, and nothing answers; any other request to
// unit 0 gets silence.
#ifndef SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_
#define SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_

#include <cstdint>
#include <optional>

#include "controller_protocol/modbus_pdu.h"
#include "simulator/modbus/link_fault_gate.h"
#include "simulator/plant/plant.h"

namespace sim {

// The service's result shape: the answer to send, or nothing (silence).
using ServiceResult = std::optional<protocol::Answer>;

// How unit ids reach the units: through a Modbus TCP gateway, or on a bus.
enum class Routing { Gateway, Bus };

// The unit id an RTU master writes to every unit at once.
constexpr uint8_t kRtuBroadcastUnitId = 0;

class RequestHandler {
 public:
  // plant and faultGate must outlive the handler.
  RequestHandler(Plant* plant, const LinkFaultGate* faultGate) : plant_(plant), faultGate_(faultGate) {}

  // Handles request, addressed to unitId, that arrived on connection.  Of
  // several reasons to refuse it, the first of these wins: a unit not
  // served (0x0B), an unknown function (01), a count outside 1..125 or
  // 1..123 or a byte count that disagrees with it (03, a BadCount), a
  // forced exception (--exception), an address outside the map or
  // read-only (02), a value refused (03), and last program memory that
  // could not be stored (04).  A refused request changes nothing.
  ServiceResult Handle(uint8_t unitId, const protocol::Request& request, ConnectionId connection,
                       Routing routing = Routing::Gateway);

 private:
  ServiceResult HandleUnit(ControllerUnit* unit, const protocol::Request& request, ConnectionId connection);
  ControllerUnit* Route(uint8_t unitId, bool* gatewayRefusal) const;

  Plant* plant_;
  const LinkFaultGate* faultGate_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_
