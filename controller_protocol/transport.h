// The three ways a Modbus frame travels to the controller, as both sides of
// the wire name them, and the framing each carries.  Adding a transport is
// one enumerator and one row here; calvion's address/ and carrier/ rooms and
// controller-sim's transports then say how it is opened.  Plain constants:
// any thread.
#ifndef SONDEX_CONTROLLER_PROTOCOL_TRANSPORT_H_
#define SONDEX_CONTROLLER_PROTOCOL_TRANSPORT_H_

#include "controller_protocol/framing.h"

namespace protocol {

enum class TransportKind {
  ModbusTcp,   // MBAP frames over TCP
  RtuOverTcp,  // RTU frames over TCP (a transparent serial server)
  RtuSerial,   // RTU frames on a serial line
};

struct TransportTraits {
  TransportKind kind;
  // The traffic log's and the panel's name of it: "mbap", "rtu-tcp", "serial".
  const char* name;
  // The framing its frames have.
  const Framing& (*framing)();
  // Whether it runs over a TCP connection (host and port), else a serial line.
  bool overTcp;
};

// The row of kind.
const TransportTraits& TraitsOf(TransportKind kind);

inline const Framing& FramingOf(TransportKind kind) { return TraitsOf(kind).framing(); }
inline const char* TransportName(TransportKind kind) { return TraitsOf(kind).name; }
// Whether the transport carries RTU frames (and so keeps a line's timing).
inline bool IsRtu(TransportKind kind) { return &FramingOf(kind) == &RtuFraming(); }

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_TRANSPORT_H_
