// A page of program memory as plain values: what a load over Modbus carries
// (page, its header and its segment_count segments), without the wire.  The
// units hand their pages out and take them back in this shape, and the
// program memory file stores them, unit by unit.
#ifndef SONDEX_SIMULATOR_MODEL_STORED_PAGE_H_
#define SONDEX_SIMULATOR_MODEL_STORED_PAGE_H_

#include <cstdint>
#include <vector>

#include "controller_protocol/page_load.h"
#include "device_api/calvion_api.h"

namespace sim {

struct StoredPage {
  int32_t page = 0;         // 1..10
  int32_t cycleCount = 1;   // 1..9999
  int32_t isFirstPage = 0;  // 0 or 1
  int32_t endType = 0;      // 0 hold, 1 reset, 2 stop
  std::vector<TemperatureProgramCommand> segments;  // 1..16

  // A load of this page; points into segments, so it lives no longer.
  protocol::PageLoad AsLoad() const {
    protocol::PageLoad load;
    load.commands = segments.data();
    load.count = static_cast<int32_t>(segments.size());
    load.page = page;
    load.cycleCount = cycleCount;
    load.isFirstPage = isFirstPage;
    load.endType = endType;
    return load;
  }
};

// One unit's program memory: its loaded pages, in page order.
struct StoredUnit {
  int32_t unitId = 0;
  std::vector<StoredPage> pages;  // in page order, loaded pages only
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_STORED_PAGE_H_
