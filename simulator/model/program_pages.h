// The controller's program memory: ten pages (controller_protocol/page.h),
// each with its header and 16 segment slots.
#ifndef SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_
#define SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_

#include <array>
#include <cstdint>

#include "controller_protocol/page.h"
#include "controller_protocol/page_rules.h"
#include "controller_protocol/register_map.h"

namespace sim {

using protocol::Outcome;
using protocol::Page;
using protocol::Segment;
using protocol::SegmentMode;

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

class ProgramPages {
 public:
  ProgramPages() { ClearAll(); }

  // Checks the whole load (CheckPageLoad, and is_first_page 0 or 1) before
  // writing anything, so a refused load leaves the page exactly as it was.
  // Writes the header and the first segment_count slots; the slots after
  // them keep what they held.
  Outcome Load(const Page& load);
  // Every page back to its power-on state: never loaded, every slot End.
  void ClearAll();

  // page is 1-based; callers check ValidPage first.  The page as program
  // memory shows it, its own number included.
  const Page& At(int32_t page) const { return pages_[page - 1]; }
  static bool ValidPage(int32_t page) { return protocol::ValidPage(page); }

 private:
  std::array<Page, kPageCount> pages_{};
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_PROGRAM_PAGES_H_
