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
  // transparent serial server would pace it; the turnaround an answer
  // keeps on top of the line's silent interval.  Unused for Modbus TCP.
  protocol::SerialLine line;
  std::chrono::microseconds turnaround{0};
  // RtuSerial on a serial device: a UART carries the bytes, so what is
  // read crossed a line at its pace and an answer goes to the driver whole.
  // False for a pty and for TCP, whose pace controller-sim keeps itself.
  bool uart = false;
  // RtuSerial: every byte heard goes back to the client at the line's pace,
  // as a two-wire RS-485 adapter shows a master its own request (--echo).
  bool echo = false;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_
