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

#include "device_api/calvion_api.h"

namespace panel {

// One unit at one instant of simulated time.
struct UnitSnapshot {
  int unit = 0;             // Modbus unit id
  double timeSeconds = 0;   // simulated seconds since power-on
  double pv = 0;            // 8
  double pv2 = 0;           // 10
  double sv = 0;            // 12
  double sensor = 0;        // 14
  double op = 0;            // 16
  int autoManual = 0;       // 273
  uint16_t status = 0;      // 23, raw bits
  int positionValid = 0;    // 7
  int programNumber = 0;    // 22
  int currentPage = 0;      // 21
  int segmentIndex = 0;     // 20
  int cycle = 0;            // 24
  uint32_t remainingSeconds = 0;  // 18
  int mode = -1;            // mode code of the segment that runs; -1 when none runs
  int faultCode = 0;        // 2066
  double phaseCurrentA = 0; // 25
  double phaseCurrentB = 0; // 27
  double phaseCurrentC = 0; // 29
  int rangeFrom = 0;        // 5
  int rangeTo = 0;          // 6
  int controllerType = 0;   // 2
  int commandCount = 0;     // 205
  uint16_t loadedPages = 0; // 206
};

// One loaded page of a unit, as program memory shows it.
struct PageSnapshot {
  int page = 0;  // 1..10
  int cycleCount = 0;
  int isFirstPage = 0;
  int endType = 0;
  std::vector<TemperatureProgramCommand> segments;  // the loaded segments, in slot order
};

// One connected Modbus client.
struct ClientSnapshot {
  std::string peer;             // "127.0.0.1:53211"
  uint64_t requests = 0;
  uint64_t exceptions = 0;      // answered with an exception
  std::string lastRequest;      // "read 31 @ 0 unit 1": function, address, count in words, unit
  int64_t lastRequestMs = 0;    // wall clock, ms since the epoch; 0 before the first request
};

enum class FrameDirection { Request, Answer };

// One Modbus frame as it crossed the wire.
struct FrameRecord {
  int64_t timeMs = 0;  // wall clock, ms since the epoch
  FrameDirection direction = FrameDirection::Request;
  std::string peer;
  int unit = 0;
  std::string hex;     // the whole frame, MBAP header included, "00 01 00 00 ..."
};

struct UnitPages {
  int unit = 0;
  std::vector<PageSnapshot> pages;  // the pages whose first slot is not End, by page number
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

}  // namespace panel

#endif  // SONDEX_SIMULATOR_EXCHANGE_PLANT_SNAPSHOT_H_
