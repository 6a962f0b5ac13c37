// The library's C records (device_api/calvion_api.h) and the protocol's
// records (controller_protocol/), converted here and nowhere else: the entry
// points and the listener speak the C records, the link and the codec the
// protocol's.  Plain functions, no I/O; any thread.
#ifndef SONDEX_CALVION_API_DEVICE_RECORDS_H_
#define SONDEX_CALVION_API_DEVICE_RECORDS_H_

#include <cstdint>
#include <vector>

#include "controller_protocol/live_fields.h"
#include "controller_protocol/page.h"
#include "device_api/calvion_api.h"

namespace calvion {

// The telemetry record of the live registers read (controller_protocol/
// live_fields.h, uses Telemetry and Position): each value as the wire held
// it, with its flag set, except a value whose register is in unread and the
// program position while position_valid is 0 (value and flag 0 then).  A
// count beyond the record's signed range reads as its largest value.
TemperatureTelemetry TelemetryOf(const protocol::LiveRecord& wire, const std::vector<uint16_t>& unread);

// The page LoadProgram was given: the header as given, segment_count =
// count, and the count records copied when count is 1..16 (none otherwise:
// the page rules refuse such a count before they look at a segment).
// Refused, reading nothing, when commands is null.
protocol::Outcome PageOf(const TemperatureProgramCommand* commands, int32_t count, int32_t page,
                         int32_t cycleCount, int32_t isFirstPage, int32_t endType,
                         protocol::Page* out);

}  // namespace calvion

#endif  // SONDEX_CALVION_API_DEVICE_RECORDS_H_
