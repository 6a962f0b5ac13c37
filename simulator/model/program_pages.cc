#include "simulator/model/program_pages.h"

namespace sim {

Outcome ProgramPages::Load(const PageLoad& load) {
  Outcome checked = protocol::CheckPageLoad(load);
  if (!checked.ok) return checked;
  // The page keeps one flag; a client that means "first" sends 1.
  if (load.isFirstPage != 0 && load.isFirstPage != 1) {
    return Outcome::Refused("isFirstPage must be 0 or 1");
  }

  // Slots after the loaded ones keep what they held, as in the device's
  // memory; segmentCount keeps them from running.
  ProgramPage& page = pages_[load.page - 1];
  for (int32_t i = 0; i < load.count; ++i) page.slots[i] = load.commands[i];
  page.cycleCount = load.cycleCount;
  page.isFirstPage = load.isFirstPage;
  page.endType = static_cast<EndType>(load.endType);
  page.segmentCount = load.count;
  return Outcome::Done();
}

void ProgramPages::ClearAll() {
  pages_.fill(ProgramPage{});
}

}  // namespace sim
