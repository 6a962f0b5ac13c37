// The commands a temperature controller understands, independent of how they
// reach it (calvion's ModbusController sends them over Modbus TCP), and the
// page load they carry, which the register codec encodes and the page rules
// check on both sides of the wire.
#ifndef SONDEX_CONTROLLER_PROTOCOL_CONTROLLER_H_
#define SONDEX_CONTROLLER_PROTOCOL_CONTROLLER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "device_api/calvion_api.h"

namespace protocol {

// What a command did; reason explains a refusal for the debug log.
struct Outcome {
  bool ok = false;
  std::string reason;

  static Outcome Done() { return {true, {}}; }
  static Outcome Refused(std::string why) { return {false, std::move(why)}; }
};

struct PageLoad {
  const TemperatureProgramCommand* commands = nullptr;
  int32_t count = 0;
  int32_t page = 0;
  int32_t cycleCount = 0;
  int32_t isFirstPage = 0;
  int32_t endType = 0;
};

class Controller {
 public:
  virtual ~Controller() = default;

  // autoMode 1: the loop holds sv; 0: the output is held where it is.
  virtual Outcome SetPoint(double sv, int32_t autoMode) = 0;
  virtual Outcome LoadPage(const PageLoad& load) = 0;
  virtual Outcome ClearAllPages() = 0;
  virtual Outcome StartProgram(int32_t page, int32_t autoMode) = 0;
  virtual Outcome StopProgram() = 0;
  virtual TemperatureTelemetry ReadTelemetry() = 0;
};

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_CONTROLLER_H_
