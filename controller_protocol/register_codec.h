// The register layouts of the map in both directions: the live registers
// (live_fields.h) as one plain record, and a program page (header and 16
// slots) as a plain page record.
// The client decodes what it read and encodes what it loads; the server
// encodes what it serves and decodes what a client loaded.  Plain functions,
// no I/O, no checks: a record holds exactly what the wire held (no clamping,
// NaN and infinities pass through, 0xFFFF stays 65535), and the rules a page
// must keep are CheckPageLoad's (page_rules.h).
#ifndef SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_
#define SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller_protocol/live_fields.h"
#include "controller_protocol/page.h"
#include "controller_protocol/register_map.h"

namespace protocol {

// The live registers (live_fields.h) between address and
// address + count - 1.  EncodeLive writes the word of each into
// words[register - address] and leaves the other words as they are;
// DecodeLive sets each field whose registers all lie in the range from
// words[0..count) and leaves the other fields as they are.
void EncodeLive(const LiveRecord& record, uint16_t address, size_t count, uint16_t* words);
void DecodeLive(uint16_t address, const uint16_t* words, size_t count, LiveRecord* record);
// Whether address is a register (or the second word of one) of the list.
bool IsLiveRegister(uint16_t address);

// A page as the buffer (1000) and program memory lay it out.  A segment's
// call_program travels at rate + 3 whatever its mode; rate + 4 carries a
// Call's call_cycles or any other segment's event_output, so a decoded Call
// has event_output 0 and any other segment call_cycles 0.
using PageWords = std::array<uint16_t, kPageWords>;

// Targets and parameters travel as binary32: encoding rounds a double to the
// nearest float, decoding is exact.  Integer fields are cut to their low 16
// bits.  The load register encodes as 0 and is not decoded: it is an action
// of the buffer, not part of a page.
PageWords EncodePage(const Page& page);
Page DecodePage(const uint16_t* words);  // reads kPageWords words

// The page load as a client sends it: header (load = 1, is_first_page 1 for
// any nonzero value) and the first segment_count slots,
// kPageHeaderWords + kSegmentWords * segment_count words for one write at
// the page buffer.  segment_count must be 1..16 (CheckPageLoad holds it).
std::vector<uint16_t> EncodePageLoad(const Page& page);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_
