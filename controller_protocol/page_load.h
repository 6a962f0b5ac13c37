// A program page load as both sides of the wire see it, before the register
// codec encodes it and the page rules check it, and the result shape of a
// command (Done, or Refused with the reason for the debug log).
#ifndef SONDEX_CONTROLLER_PROTOCOL_PAGE_LOAD_H_
#define SONDEX_CONTROLLER_PROTOCOL_PAGE_LOAD_H_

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

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_PAGE_LOAD_H_
