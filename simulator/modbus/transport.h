// Which of controller-sim's transports a connection is: its framing, how
// unit ids are routed, and for RTU the line whose timing it keeps (the
// silence that ends a frame, the pace and turnaround of answers).  Plain
// records: any thread.
#ifndef SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_
#define SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_

#include <chrono>

#include "controller_protocol/framing.h"
#include "controller_protocol/serial_line.h"

namespace sim {

enum class TransportKind {
  Mbap,    // Modbus TCP (--listen)
  RtuTcp,  // RTU frames over TCP (--rtu-listen)
  Serial,  // RTU on a serial line (--serial, --pty)
};

struct Transport {
  TransportKind kind = TransportKind::Mbap;
  // RTU: the baud rate and character framing of the line, real or as a
  // transparent serial server would pace it; the turnaround before an
  // answer starts.  Unused for MBAP.
  protocol::SerialLine line;
  std::chrono::microseconds turnaround{0};
};

// "mbap", "rtu-tcp", "serial": the traffic log's name of it.
inline const char* TransportName(TransportKind kind) {
  switch (kind) {
    case TransportKind::Mbap: return "mbap";
    case TransportKind::RtuTcp: return "rtu-tcp";
    case TransportKind::Serial: return "serial";
  }
  return "mbap";
}

// Whether the transport carries RTU frames (and so keeps a line's timing,
// routes as a bus and takes the line faults).
inline bool IsRtu(TransportKind kind) { return kind != TransportKind::Mbap; }

// The framing a transport's frames have.
inline const protocol::Framing& FramingOf(TransportKind kind) {
  return IsRtu(kind) ? protocol::RtuFraming() : protocol::MbapFraming();
}

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_TRANSPORT_H_
