// Routes one typed request to the unit it names and turns what the unit did
// into an answer, an exception or silence, as a frame.  No sockets and no
// clock: the caller brings the plant up to the present before each request
// and owns the thread that calls Handle.
//
// Routing: a plant of one unit answers its own id and 255 and keeps silent
// for any other; a plant of several answers the ids it serves and, as a
// gateway does, exception 0x0B for any other (255 included).
#ifndef SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_
#define SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_

#include <cstdint>
#include <vector>

#include "controller_protocol/modbus_frame.h"
#include "simulator/modbus/faults.h"
#include "simulator/plant/plant.h"

namespace sim {

using protocol::Request;

enum class Disposition {
  Answer,     // frame holds the answer
  Exception,  // frame holds an exception answer
  Silent,     // not this controller's unit id: send nothing
};

struct Response {
  Disposition disposition = Disposition::Silent;
  std::vector<uint8_t> frame;  // a whole frame, header included, unless Silent
};

class RequestHandler {
 public:
  // plant and faults must outlive the handler.
  RequestHandler(Plant* plant, const Faults* faults) : plant_(plant), faults_(faults) {}

  // Handles one request that arrived on connection.  Of several reasons to
  // refuse it, the first of these wins: a unit not served (0x0B), an
  // unknown function (01), a count outside 1..125 or 1..123 or a byte count
  // that disagrees with it (03), a forced exception (--exception), an
  // address outside the map or read-only (02), a value refused (03), and
  // last a failed program-memory hook (04, after the change took effect).
  Response Handle(const Request& request, ConnectionId connection);

 private:
  ControllerUnit* Route(uint8_t unitId, bool* gatewayRefusal) const;

  Plant* plant_;
  const Faults* faults_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_REQUEST_HANDLER_H_
