// What the front panel shows of one unit, taken from the registers a
// Modbus read of the same instant returns (the same LiveRecord and
// counters), so the panel and a client never disagree.  Plant's thread.
#ifndef SONDEX_SIMULATOR_EXCHANGE_UNIT_SNAPSHOT_H_
#define SONDEX_SIMULATOR_EXCHANGE_UNIT_SNAPSHOT_H_

#include <cstdint>

#include "simulator/plant/controller_unit.h"
#include "simulator/plant/second_sample.h"
#include "simulator/exchange/plant_snapshot.h"

namespace sim {

// The unit's registers now; nowSeconds is the plant's simulated time.
UnitSnapshot UnitSnapshotOf(const ControllerUnit& unit, double nowSeconds);
// The unit's loaded pages now.
UnitPages UnitPagesOf(const ControllerUnit& unit);
// The trend point of the plant's sample of one unit and second, PV, SV and
// OP narrowed as the registers narrow them.
TrendPoint TrendPointOf(const SecondSample& sample);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_EXCHANGE_UNIT_SNAPSHOT_H_
