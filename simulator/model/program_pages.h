// The controller's program memory: ten pages of fixed-size segment slots and
// the run parameters each page was loaded with.
#ifndef SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_
#define SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_

#include <array>
#include <cstdint>

#include "controller_protocol/page_load.h"
#include "controller_protocol/page_rules.h"
#include "controller_protocol/register_map.h"
#include "device_api/calvion_api.h"

namespace sim {

using protocol::Outcome;
using protocol::PageLoad;

constexpr int32_t kPageCount = protocol::kPageCount;
constexpr int32_t kSlotsPerPage = protocol::kSlotsPerPage;
using protocol::kMaxCycles;
using protocol::kRangeHigh;
using protocol::kRangeLow;

// What the program does when its first page has run all its cycles.
enum class EndType : int32_t {
  Hold = 0,   // keep the last set-point, program shown as ended and holding
  Reset = 1,  // return to the set-point in force before the program started
  Stop = 2,   // as the Stop command: the present set-point stays, program stopped
};

struct ProgramPage {
  std::array<TemperatureProgramCommand, kSlotsPerPage> slots{};  // all End
  int32_t cycleCount = 1;
  int32_t isFirstPage = 0;
  EndType endType = EndType::Stop;
  // Segments of the last load, the only ones that run; 0 for a page never
  // loaded (or cleared).  Slots past them keep what an earlier load left.
  int32_t segmentCount = 0;

  // The one meaning of a loaded page (docs/register-map.md, "Loaded
  // page"): its first slot is not End.  A page never loaded or cleared has
  // End in every slot; a page loaded with End first has nothing to run.
  // Register 206, StartProgram, the panel's pages and the memory file ask
  // this.
  bool Loaded() const { return slots[0].mode != static_cast<int32_t>(SegmentMode::End); }
};

class ProgramPages {
 public:
  // Checks the whole load (CheckPageLoad, and is_first_page 0 or 1) before
  // writing anything, so a refused load leaves the page exactly as it was.
  Outcome Load(const PageLoad& load);
  // Every page back to its power-on state: never loaded, every slot End.
  void ClearAll();

  // page is 1-based; callers check ValidPage first.
  const ProgramPage& Page(int32_t page) const { return pages_[page - 1]; }
  static bool ValidPage(int32_t page) { return protocol::ValidPage(page); }

 private:
  std::array<ProgramPage, kPageCount> pages_{};
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_
