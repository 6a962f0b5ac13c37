#include "simulator/program_pages.h"

namespace sim {

Outcome ProgramPages::Load(const PageLoad& load) {
  Outcome checked = protocol::CheckPageLoad(load);
  if (!checked.ok) return checked;

  // Slots after the loaded ones keep what they held, as in the device's
  // memory; the page's own End segment keeps them from running.
  ProgramPage& page = pages_[load.page - 1];
  for (int32_t i = 0; i < load.count; ++i) page.slots[i] = load.commands[i];
  page.cycleCount = load.cycleCount;
  page.isFirstPage = load.isFirstPage;
  page.endType = static_cast<EndType>(load.endType);
  page.segmentCount = load.count;
  return Outcome::Done();
}

void ProgramPages::ClearAll() {
  for (ProgramPage& page : pages_) page.slots[0] = TemperatureProgramCommand{};
}

}  // namespace sim
