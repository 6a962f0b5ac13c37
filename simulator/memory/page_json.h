// A program page as JSON, keyed as the map names its fields: the header and
// its first segment_count segments, each segment as the page holds it.  The
// program memory file writes pages in this shape and key order; the front
// panel's pages API answers them in it (keys sorted).  Any thread.
#ifndef SONDEX_SIMULATOR_MEMORY_PAGE_JSON_H_
#define SONDEX_SIMULATOR_MEMORY_PAGE_JSON_H_

#include <nlohmann/json.hpp>

#include "controller_protocol/page.h"

namespace sim {

// {"mode", "target", "parameter", "event_output", "call_program",
// "call_cycles"}
nlohmann::ordered_json SegmentJson(const protocol::Segment& segment);

// {"page", "cycle_count", "is_first_page", "end_type", "segments": [a
// SegmentJson each]}
nlohmann::ordered_json PageJson(const protocol::Page& page);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_PAGE_JSON_H_
