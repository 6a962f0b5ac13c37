// Where a plant keeps its program memory across restarts: the plant calls
// its store after every accepted page load and ClearAllPages, before the
// request takes effect.  memory/plant_memory.h has the file that does it for
// controller-sim; tests bring their own.
#ifndef SONDEX_SIMULATOR_PLANT_PROGRAM_MEMORY_STORE_H_
#define SONDEX_SIMULATOR_PLANT_PROGRAM_MEMORY_STORE_H_

#include <cstdint>
#include <vector>

#include "controller_protocol/page.h"

namespace sim {

// One unit's program memory: every page a load wrote since power-on or the
// last ClearAllPages (ControllerUnit::MemoryPagesOf), in page order.
struct StoredUnit {
  int32_t unitId = 0;
  std::vector<protocol::Page> pages;
};

class ProgramMemoryStore {
 public:
  virtual ~ProgramMemoryStore() = default;
  // Keeps units (every unit of the plant, in the plant's order, with the
  // pages the request would leave) durably.  Returns false when it could
  // not, after saying why where its owner looks (controller-sim: one line on
  // standard error); the plant then takes the request back.  Called on the
  // plant's thread.
  virtual bool Store(const std::vector<StoredUnit>& units) = 0;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_PROGRAM_MEMORY_STORE_H_
