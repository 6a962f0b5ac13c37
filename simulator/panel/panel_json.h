// The front panel API's JSON documents (docs/controller-sim.md, "Front
// panel"): keys are the register names of docs/register-map.md, values as
// the records hold them.
#ifndef SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_
#define SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/plant_snapshot.h"

namespace panel {

nlohmann::json UnitJson(const UnitSnapshot& unit);
nlohmann::json PagesJson(const UnitPages& pages);
nlohmann::json TrendJson(int unit, const std::vector<TrendPoint>& points);
nlohmann::json TrafficJson(const std::vector<ClientSnapshot>& clients,
                           const std::vector<std::shared_ptr<const FrameRecord>>& frames);
// servedUnits: every unit gets an entry, with or without faults.
nlohmann::json FaultsJson(const FaultState& state, const std::vector<ScheduledFault>& pending,
                          const std::vector<int>& servedUnits);
nlohmann::json FaultChangeJson(const FaultChange& change);

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_
