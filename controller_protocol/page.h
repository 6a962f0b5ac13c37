// A program page as both sides of the wire see it: the client builds one
// from the library's records and loads it, the controller checks it, keeps
// it, serves it from program memory and shows it.
#ifndef SONDEX_CONTROLLER_PROTOCOL_PAGE_H_
#define SONDEX_CONTROLLER_PROTOCOL_PAGE_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "controller_protocol/outcome.h"
#include "controller_protocol/register_map.h"

namespace protocol {

// One segment slot, its fields named as the map names them.  Values are as
// a client gave them, wider than the wire (the page rules refuse what the
// wire cannot carry rather than cut it): a slot read back from the wire
// holds binary32 targets and parameters and 16-bit integers.
struct Segment {
  double target = 0;     // ℃
  double parameter = 0;  // ℃/min (RampRate) or ms (RampTime, Dwell)
  int32_t mode = 0;      // a SegmentMode code; End by default
  int32_t event_output = 0;
  int32_t call_program = 0;
  int32_t call_cycles = 0;
};

// A page as the page buffer and program memory lay it out: the header and
// 16 slots.  The page is its first segment_count segments; the slots past
// them hold what an earlier load left there and never run.  The defaults
// are a page never loaded (with its page number still to set).
struct Page {
  int32_t page = 0;  // 1..10
  int32_t cycle_count = 1;
  int32_t is_first_page = 0;
  int32_t end_type = 2;  // 0 hold, 1 reset, 2 stop
  int32_t segment_count = 0;
  std::array<Segment, kSlotsPerPage> slots{};
};

// The one meaning of a loaded page (docs/register-map.md, "Loaded page"):
// its first slot is not End.  A page never loaded or cleared has End in
// every slot; a page loaded with End first has nothing to run.
inline bool Loaded(const Page& page) {
  return page.slots[0].mode != static_cast<int32_t>(SegmentMode::End);
}

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_PAGE_H_
