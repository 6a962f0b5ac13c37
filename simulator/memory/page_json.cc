/*
 * Builds the JSON of a program page as ordered_json, so that keys keep the order written here.
 * PageJson renders the segments its count covers through SegmentJson; a caller that wants the
 * slots after them renders those with SegmentJson itself.
 */
#include "simulator/memory/page_json.h"

namespace sim {

nlohmann::ordered_json SegmentJson(const protocol::Segment& s) {
  return nlohmann::ordered_json{{"mode", s.mode},
                                {"target", s.target},
                                {"parameter", s.parameter},
                                {"event_output", s.event_output},
                                {"call_program", s.call_program},
                                {"call_cycles", s.call_cycles}};
}

nlohmann::ordered_json PageJson(const protocol::Page& page) {
  using json = nlohmann::ordered_json;
  json segments = json::array();
  // The count is used as it stands, so it must not exceed the page's slots.
  for (int32_t i = 0; i < page.segment_count; ++i) segments.push_back(SegmentJson(page.slots[i]));
  return json{{"page", page.page},
              {"cycle_count", page.cycle_count},
              {"is_first_page", page.is_first_page},
              {"end_type", page.end_type},
              {"segments", std::move(segments)}};
}

}  // namespace sim
