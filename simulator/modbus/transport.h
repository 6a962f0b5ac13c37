// One of controller-sim's transports as a connection keeps it: its kind
// (controller_protocol/transport.h: the framing, the traffic log's name)
// and, for RTU, the line whose timing it keeps (the silence that ends a
// frame, the pace and turnaround of answers).  Plain records: any thread.
#ifndef SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_
#define SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_

#include <chrono>

#include "controller_protocol/serial_line.h"
#include "controller_protocol/transport.h"

namespace sim {

using protocol::FramingOf;
using protocol::IsRtu;
using protocol::TransportKind;
using protocol::TransportName;

struct Transport {
  // ModbusTcp (--listen), RtuOverTcp (--rtu-listen), RtuSerial (--serial, --pty).
  TransportKind kind = TransportKind::ModbusTcp;
  // RTU: the baud rate and character framing of the line, real or as a
  // transparent serial server would pace it; the turnaround before an
  // answer starts.  Unused for Modbus TCP.
  protocol::SerialLine line;
  std::chrono::microseconds turnaround{0};
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_
