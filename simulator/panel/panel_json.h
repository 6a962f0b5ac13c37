// The front panel API's JSON documents (docs/controller-sim.md, "Front
// panel"): keys are the register names of docs/register-map.md, values as
// the records hold them.
#ifndef SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_
#define SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/plant_snapshot.h"

namespace panel {

nlohmann::json UnitJson(const sim::UnitSnapshot& unit);
nlohmann::json PagesJson(const sim::UnitPages& pages);
nlohmann::json TrendJson(int unit, const std::vector<sim::TrendPoint>& points);
nlohmann::json TrafficJson(const std::vector<sim::ClientSnapshot>& clients,
                           const std::vector<std::shared_ptr<const sim::FrameRecord>>& frames);
// The fault state under each kind's key (the table's "state"); servedUnits:
// every unit gets an entry, with or without faults.  lineFaults false
// leaves the line faults (rtuOnly rows) out.
nlohmann::json FaultsJson(const sim::FaultState& state, const std::vector<sim::ScheduledFault>& pending,
                          const std::vector<int>& servedUnits, bool lineFaults = true);
// One change as the API's POST body writes it, the fields of its kind only.
nlohmann::json FaultChangeJson(const sim::FaultChange& change);
// The change a POST /api/faults body describes, read as its kind's row says.
// Returns false with *error set to one line when a field is missing or out
// of its limits.
bool FaultChangeFromJson(const nlohmann::json& body, sim::FaultChange* change, std::string* error);
// GET /api/fault-kinds: the table of fault kinds, in its order; lineFaults
// false leaves the line faults (rtuOnly rows) out.
nlohmann::json FaultKindsJson(bool lineFaults = true);

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_PANEL_JSON_H_
