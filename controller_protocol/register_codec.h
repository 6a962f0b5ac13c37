// The register layouts of the map in both directions: the live block
// (0..30) with auto/manual (273) and the fault code (2066) as one plain
// record, and a program page (header and 16 slots) as a plain page record.
// The client decodes what it read and encodes what it loads; the server
// encodes what it serves and decodes what a client loaded.  Plain functions,
// no I/O, no checks: a record holds exactly what the wire held (no clamping,
// NaN and infinities pass through, 0xFFFF stays 65535), and the rules a page
// must keep are CheckPageLoad's (page_rules.h).
#ifndef SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_
#define SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_

#include <array>
#include <cstdint>
#include <vector>

#include "controller_protocol/page_load.h"
#include "controller_protocol/register_map.h"
#include "device_api/calvion_api.h"

namespace protocol {

// Registers 0..30, 273 and 2066, each field as its register's type.
struct LiveRecord {
  uint16_t identity = 0;
  uint16_t mapVersion = 0;
  uint16_t controllerType = 0;
  uint16_t pageCount = 0;
  uint16_t slotsPerPage = 0;
  int16_t rangeFrom = 0;
  int16_t rangeTo = 0;
  uint16_t positionValid = 0;
  float pv = 0;
  float pv2 = 0;
  float sv = 0;
  float sensor = 0;
  float op = 0;
  uint32_t remainingSeconds = 0;
  uint16_t segmentIndex = 0;
  uint16_t currentPage = 0;
  uint16_t programNumber = 0;
  uint16_t status = 0;
  uint16_t cycle = 0;
  float phaseCurrentA = 0;
  float phaseCurrentB = 0;
  float phaseCurrentC = 0;
  uint16_t autoManual = 0;  // 273
  uint16_t faultCode = 0;   // 2066
};

using LiveBlockWords = std::array<uint16_t, kLiveBlockCount>;

// The 31 words of 0..30; autoManual and faultCode are one register each,
// read and written as they are.
LiveBlockWords EncodeLiveBlock(const LiveRecord& record);
// Fills every field of *record but autoManual and faultCode from the 31
// words at words[0..30].
void DecodeLiveBlock(const uint16_t* words, LiveRecord* record);

// A page as the buffer (1000) and program memory lay it out.  A segment's
// call_program travels at rate + 3 whatever its mode; rate + 4 carries a
// Call's call_cycles or any other segment's event_output, so a decoded Call
// has event_output 0 and any other segment call_cycles 0.
struct PageRecord {
  uint16_t page = 0;
  uint16_t cycleCount = 0;
  uint16_t isFirstPage = 0;
  uint16_t endType = 0;
  uint16_t segmentCount = 0;
  uint16_t load = 0;
  std::array<TemperatureProgramCommand, kSlotsPerPage> slots{};
};

using PageWords = std::array<uint16_t, kPageWords>;

// Targets and parameters travel as binary32: encoding rounds a double to the
// nearest float, decoding is exact.  Integer fields are cut to their low 16
// bits.
PageWords EncodePage(const PageRecord& record);
PageRecord DecodePage(const uint16_t* words);  // reads kPageWords words

// The page load as a client sends it: header (load = 1, is_first_page 1 for
// any nonzero isFirstPage) and the first load.count slots,
// kPageHeaderWords + kSegmentWords * load.count words for one write at the
// page buffer.  load.count must be 1..16 and load.commands hold that many
// records (CheckPageLoad holds both).
std::vector<uint16_t> EncodePageLoad(const PageLoad& load);

// The load a decoded page asks for; commands points into record.slots, so
// record must outlive the result.  count is the record's segmentCount as is,
// for CheckPageLoad to judge.
PageLoad AsPageLoad(const PageRecord& record);

}  // namespace protocol

#endif  // SONDEX_CONTROLLER_PROTOCOL_REGISTER_CODEC_H_
