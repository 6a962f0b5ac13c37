// What the front panel shows of the simulated plant: plain records, copied
// out of the Modbus side at one instant so that the HTTP side never touches
// the model.  Every value is what the registers hold at that instant
// (docs/register-map.md); F32 registers are widened to double, so a value
// narrowed back to float is the register's exact value.
#ifndef SONDEX_SIMULATOR_EXCHANGE_PLANT_SNAPSHOT_H_
#define SONDEX_SIMULATOR_EXCHANGE_PLANT_SNAPSHOT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "controller_protocol/live_fields.h"
#include "controller_protocol/page.h"

namespace sim {

// One unit at one instant of simulated time.
struct UnitSnapshot {
  int unit = 0;             // Modbus unit id
  double timeSeconds = 0;   // simulated seconds since power-on
  protocol::LiveRecord live;  // every live register, as a read of this instant returns it
  int mode = -1;            // mode code of the segment that runs; -1 when none runs
  uint16_t commandCount = 0;  // 205
  uint16_t loadedPages = 0;   // 206
};

// One connected Modbus client.
struct ClientSnapshot {
  std::string peer;             // "127.0.0.1:53211"
  uint64_t requests = 0;
  uint64_t exceptions = 0;      // answered with an exception
  std::string lastRequest;      // "read 31 @ 0 unit 1": function, address, count in words, unit
  int64_t lastRequestMs = 0;    // wall clock, ms since the epoch; 0 before the first request
};

// Dropped: bytes an RTU frame reader threw away (a bad CRC, a frame cut
// short), never answered.
enum class FrameDirection { Request, Answer, Dropped };

// One Modbus frame as it crossed the wire.
struct FrameRecord {
  int64_t timeMs = 0;  // wall clock, ms since the epoch
  FrameDirection direction = FrameDirection::Request;
  std::string peer;
  int unit = 0;        // the frame's unit id (Dropped: its first byte)
  std::string hex;     // the whole frame, "00 01 00 00 ...": MBAP header, or RTU unit id and CRC, included
  std::string transport;  // "mbap", "rtu-tcp", "serial" (TransportName); "" when not known
  std::string reason;     // Dropped: why, as the frame reader says it
};

struct UnitPages {
  int unit = 0;
  std::vector<protocol::Page> pages;  // the loaded pages (protocol::Loaded), by page number
};

// The whole plant at one instant.
struct PlantSnapshot {
  std::vector<UnitSnapshot> units;  // in the order the server serves them
  std::vector<UnitPages> pages;     // one entry per unit, same order
  std::vector<ClientSnapshot> clients;
  double speed = 1;                 // simulated seconds per wall-clock second
};

// One whole simulated second of a unit, for its trend.
struct TrendPoint {
  int64_t t = 0;     // simulated seconds since power-on
  // The registers' binary32 values themselves (8, 12, 16): taken from the
  // plant's double sample, narrowed once.
  float pv = 0;
  float sv = 0;
  float op = 0;
  int page = 0;      // 21
  int segment = 0;   // 20
  int mode = -1;     // as UnitSnapshot::mode
  bool running = false;  // status bit 0
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_EXCHANGE_PLANT_SNAPSHOT_H_
