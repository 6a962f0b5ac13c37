/* Fills the shared records by field name as a C library would, so the C++
 * side can check where a C compiler put each field. */
#include "device_api/calvion_api.h"

void FillTelemetryFromC(TemperatureTelemetry* telemetry) {
  telemetry->pv = 25.5;
  telemetry->op = 37.5;
  telemetry->range_to = 400;
  telemetry->range_from = -40;
  telemetry->fault_code = 17;
  telemetry->phase_current_a = 1.25;
  telemetry->has_pv = 1;
  telemetry->has_range_to = 2;
  telemetry->has_phase_current_c = -1;
}

void FillSegmentsFromC(TemperatureProgramCommand* segments, int32_t count) {
  int32_t i;
  for (i = 0; i < count; ++i) {
    segments[i].target = 10.0 * i;
    segments[i].parameter = 0.5 * i;
    segments[i].mode = i;
    segments[i].event_output = 100 + i;
    segments[i].call_program = 200 + i;
    segments[i].call_cycles = 300 + i;
  }
}
