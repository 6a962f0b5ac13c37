// The operator's reference telemetry sample, every field valid, and the run
// of fields the console shows for it.
#ifndef SONDEX_TESTS_SUPPORT_REFERENCE_SAMPLE_H_
#define SONDEX_TESTS_SUPPORT_REFERENCE_SAMPLE_H_

#include "device_api/calvion_api.h"

namespace testsupport {

// Every validity flag of the record to value.
inline void SetAllFlags(TemperatureTelemetry& t, int32_t value) {
  // Only the has_ fields are written; the readings beside them stay as they are, so a test can
  // mark a filled sample invalid with 0 and valid again with 1.
  t.has_pv = t.has_pv2 = t.has_sv = t.has_sensor = t.has_op = value;
  t.has_status_register = t.has_auto_manual = t.has_segment_index = value;
  t.has_range_to = t.has_range_from = t.has_remaining_seconds = value;
  t.has_program_number = t.has_current_page = t.has_cycle = value;
  t.has_controller_type = t.has_fault_code = value;
  t.has_phase_current_a = t.has_phase_current_b = t.has_phase_current_c = value;
}

// The zeros in range_from, cycle and fault_code are valid readings, not gaps: their flags are set
// too, and the text below shows them as 0.
inline TemperatureTelemetry ReferenceSample() {
  TemperatureTelemetry t{};
  t.pv = 25.5;
  t.sv = 30;
  t.sensor = 25.456;
  t.pv2 = 24.9;
  t.op = 37.5;
  t.status_register = 3;
  t.auto_manual = 1;
  t.segment_index = 2;
  t.range_from = 0;
  t.range_to = 400;
  t.remaining_seconds = 95;
  t.program_number = 1;
  t.current_page = 1;
  t.cycle = 0;
  t.controller_type = 5;
  t.fault_code = 0;
  t.phase_current_a = 1.2;
  t.phase_current_b = 1.25;
  t.phase_current_c = 1.3;
  SetAllFlags(t, 1);
  return t;
}

// Must change together with ReferenceSample. Temperatures, output and currents have two decimals,
// so sensor 25.456 reads 25.46 and sv 30 reads 30.00, while the range limits are written whole, 0
// ~ 400.
inline constexpr char kReferenceSampleText[] =
    "测量PV: 25.50 ℃   |   设定SV: 30.00 ℃   |   传感器: 25.46 ℃   |   测量PV2: 24.90 ℃   |   "
    "输出OP: 37.50 %   |   状态寄存器(23): 3   |   手自动(273): 1   |   段索引: 2   |   "
    "量程: 0 ~ 400   |   剩余程序时间: 95 秒   |   程序号(22): 1   |   当前执行页: 1   |   循环: 0   |   "
    "控制器类型: 5   |   故障码(2066): 0   |   相电流 A/B/C: 1.20 / 1.25 / 1.30";

}  // namespace testsupport

#endif  // SONDEX_TESTS_SUPPORT_REFERENCE_SAMPLE_H_
