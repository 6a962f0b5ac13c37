#include "simulator/model/program_pages.h"

namespace sim {

Outcome ProgramPages::Load(const Page& load) {
  Outcome checked = protocol::CheckPageLoad(load);
  if (!checked.ok) return checked;
  // The page keeps one flag; a client that means "first" sends 1.
  if (load.is_first_page != 0 && load.is_first_page != 1) {
    return Outcome::Refused("isFirstPage must be 0 or 1");
  }

  // Slots after the loaded ones keep what they held, as in the device's
  // memory; segment_count keeps them from running.
  Page& page = pages_[load.page - 1];
  for (int32_t i = 0; i < load.segment_count; ++i) page.slots[i] = load.slots[i];
  page.cycle_count = load.cycle_count;
  page.is_first_page = load.is_first_page;
  page.end_type = load.end_type;
  page.segment_count = load.segment_count;
  return Outcome::Done();
}

void ProgramPages::ClearAll() {
  for (int32_t p = 1; p <= kPageCount; ++p) {
    pages_[p - 1] = Page{};
    pages_[p - 1].page = p;
  }
}

}  // namespace sim
