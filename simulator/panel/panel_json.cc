#include "simulator/panel/panel_json.h"

#include <string>

#include "simulator/memory/page_json.h"

namespace panel {

using nlohmann::json;

json UnitJson(const UnitSnapshot& u) {
  json out{{"unit", u.unit},
           {"time_s", u.timeSeconds},
           {"command_count", u.commandCount},
           {"loaded_pages", u.loadedPages},
           {"mode", u.mode}};
  // Every live register the panel shows, under its name in the map; a float
  // widens to the double a client narrows back to the register's value.
  protocol::ForEachLiveField(u.live, [&out](const protocol::LiveField& field, auto value) {
    if (field.use != protocol::LiveUse::MapFact) out[field.name] = value;
  });
  return out;
}

json PagesJson(const UnitPages& unitPages) {
  json pages = json::array();
  for (const protocol::Page& page : unitPages.pages) pages.push_back(json(sim::PageJson(page)));
  return json{{"unit", unitPages.unit}, {"pages", std::move(pages)}};
}

json TrendJson(int unit, const std::vector<TrendPoint>& points) {
  json rows = json::array();
  for (const TrendPoint& p : points) {
    rows.push_back({{"t", p.t},
                    {"pv", p.pv},
                    {"sv", p.sv},
                    {"op", p.op},
                    {"page", p.page},
                    {"segment", p.segment},
                    {"mode", p.mode},
                    {"running", p.running}});
  }
  return json{{"unit", unit}, {"points", std::move(rows)}};
}

json TrafficJson(const std::vector<ClientSnapshot>& clients,
                 const std::vector<std::shared_ptr<const FrameRecord>>& frames) {
  json clientRows = json::array();
  for (const ClientSnapshot& c : clients) {
    clientRows.push_back({{"peer", c.peer},
                          {"requests", c.requests},
                          {"exceptions", c.exceptions},
                          {"last_request", c.lastRequest},
                          {"last_request_ms", c.lastRequestMs}});
  }
  json frameRows = json::array();
  for (const auto& f : frames) {
    frameRows.push_back({{"time_ms", f->timeMs},
                         {"direction", f->direction == FrameDirection::Request ? "request" : "answer"},
                         {"peer", f->peer},
                         {"unit", f->unit},
                         {"hex", f->hex}});
  }
  return json{{"clients", std::move(clientRows)}, {"frames", std::move(frameRows)}};
}

namespace {

json PhaseJson(char phase) {
  return phase == 0 ? json(nullptr) : json(std::string(1, phase));
}

}  // namespace

json FaultChangeJson(const FaultChange& change) {
  json out{{"kind", FaultKindName(change.kind)}, {"on", change.on}};
  if (IsProcessFault(change.kind)) out["unit"] = change.unit;
  switch (change.kind) {
    case FaultKind::ReplyDelay:
      if (change.on) out["ms"] = change.replyDelayMs;
      break;
    case FaultKind::DropAfter:
      if (change.on) out["answers"] = change.dropAfter;
      break;
    case FaultKind::Exception:
      out["address"] = change.address;
      if (change.on) out["code"] = change.code;
      break;
    case FaultKind::PhaseLoss:
      if (change.on) out["phase"] = std::string(1, change.phase);
      break;
    default:
      break;
  }
  return out;
}

json FaultsJson(const FaultState& state, const std::vector<ScheduledFault>& pending,
                const std::vector<int>& servedUnits) {
  json exceptions = json::array();
  for (const auto& [address, code] : state.link.exceptions) {
    exceptions.push_back({{"address", address}, {"code", code}});
  }
  json units = json::array();
  for (int unit : servedUnits) {
    const ProcessFaults faults = state.Unit(unit);
    units.push_back({{"unit", unit},
                     {"sensor_break", faults.sensorBreak},
                     {"phase_loss", PhaseJson(faults.lostPhase)},
                     {"stuck_output", faults.stuckOutput}});
  }
  json scheduled = json::array();
  for (const ScheduledFault& fault : pending) {
    json entry = FaultChangeJson(fault.change);
    entry["at_s"] = fault.atSeconds;
    scheduled.push_back(std::move(entry));
  }
  return json{{"generation", state.generation},
              {"link",
               {{"reply_delay_ms", state.link.replyDelayMs},
                {"stop_answering", state.link.stopAnswering},
                {"drop_after", state.link.dropAfter},
                {"exceptions", std::move(exceptions)}}},
              {"units", std::move(units)},
              {"scheduled", std::move(scheduled)}};
}

}  // namespace panel
