// The two program pages the demo loads: a main page that calls a sub page.
#ifndef SONDEX_PROGRAM_TABLE_DEMO_PAGES_H_
#define SONDEX_PROGRAM_TABLE_DEMO_PAGES_H_

#include <array>
#include <cstdint>

#include "device_api/calvion_api.h"

constexpr std::int32_t kMainProgramPage = 1;
constexpr std::int32_t kSubProgramPage = 2;

using MainProgramPage = std::array<TemperatureProgramCommand, 8>;
using SubProgramPage = std::array<TemperatureProgramCommand, 4>;

// The arguments of LoadProgram after the records and their count.
struct PageLoadParameters {
  std::int32_t programNumber;
  std::int32_t cycleCount;
  std::int32_t isFirstPage;
  std::int32_t programEndType;
};

constexpr PageLoadParameters kMainPageLoad{kMainProgramPage, 1, 1, 2};
constexpr PageLoadParameters kSubPageLoad{kSubProgramPage, 1, 0, 2};

// StartProgram's automatic flag.
constexpr std::int32_t kStartProgramAuto = 1;

MainProgramPage BuildMainProgramPage();
SubProgramPage BuildSubProgramPage();

#endif  // SONDEX_PROGRAM_TABLE_DEMO_PAGES_H_
