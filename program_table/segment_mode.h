#ifndef SONDEX_PROGRAM_TABLE_SEGMENT_MODE_H_
#define SONDEX_PROGRAM_TABLE_SEGMENT_MODE_H_

#include <cstdint>

// The display name of a segment mode code; "?" for a code outside 0 to 5.
const char* SegmentModeName(std::int32_t mode);

#endif  // SONDEX_PROGRAM_TABLE_SEGMENT_MODE_H_
