/*
 * Maps a raw mode code to a string literal, so the returned pointer stays valid and must not be
 * freed.
 */
#include "program_table/segment_mode.h"

#include "device_api/calvion_api.h"

const char* SegmentModeName(std::int32_t mode) {
  switch (static_cast<SegmentMode>(mode)) {
    case SegmentMode::End: return "End(结束)";
    case SegmentMode::RampRate: return "RampRate(升温斜率)";
    case SegmentMode::RampTime: return "RampTime(定时升降温)";
    case SegmentMode::Dwell: return "Dwell(恒温)";
    case SegmentMode::Step: return "Step(阶跃)";
    case SegmentMode::Call: return "Call(调子程序)";
  }
  // Reached by codes that match no case, such as 7 or -1.
  return "?";
}
