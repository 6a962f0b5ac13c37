/*
 * Prints a record's fields in a fixed order, each only if its has_ flag is non-zero. The stream's
 * format is saved, set once for all the doubles and put back at the end. GroupWriter places the
 * separators, so skipped fields leave no stray ones.
 */
#include "telemetry/telemetry_printer.h"

#include <ios>

namespace {

// Writes the separator before every group but the first one written.
class GroupWriter {
 public:
  explicit GroupWriter(std::ostream& out) : out_(out) {}

  // Call once per group, and only when the group is certain to be written. Further parts of the
  // same group go straight to out; a second Begin would put a separator inside it.
  std::ostream& Begin() {
    if (wroteGroup_) out_ << "   |   ";
    wroteGroup_ = true;
    return out_;
  }

 private:
  std::ostream& out_;
  bool wroteGroup_ = false;
};

}  // namespace

void PrintTelemetryFieldsZh(std::ostream& out, const TemperatureTelemetry* telemetry,
                            TelemetryPrintLayout /*layout*/) {
  const TemperatureTelemetry& t = *telemetry;
  const std::ios_base::fmtflags savedFlags = out.flags();
  const std::streamsize savedPrecision = out.precision();
  // Naming the floatfield mask clears a scientific setting before fixed is set.
  out.setf(std::ios_base::fixed, std::ios_base::floatfield);
  out.precision(2);

  GroupWriter group(out);
  if (t.has_pv) group.Begin() << "测量PV: " << t.pv << " ℃";
  if (t.has_sv) group.Begin() << "设定SV: " << t.sv << " ℃";
  if (t.has_sensor) group.Begin() << "传感器: " << t.sensor << " ℃";
  if (t.has_pv2) group.Begin() << "测量PV2: " << t.pv2 << " ℃";
  if (t.has_op) group.Begin() << "输出OP: " << t.op << " %";
  if (t.has_status_register) group.Begin() << "状态寄存器(23): " << t.status_register;
  if (t.has_auto_manual) group.Begin() << "手自动(273): " << t.auto_manual;
  if (t.has_segment_index) group.Begin() << "段索引: " << t.segment_index;
  // Either end opens the group, and a missing end stays blank: only an upper end of 400 gives "量程:
  // ~ 400".
  if (t.has_range_from || t.has_range_to) {
    group.Begin() << "量程: ";
    if (t.has_range_from) out << t.range_from;
    out << " ~ ";
    if (t.has_range_to) out << t.range_to;
  }
  if (t.has_remaining_seconds) group.Begin() << "剩余程序时间: " << t.remaining_seconds << " 秒";
  if (t.has_program_number) group.Begin() << "程序号(22): " << t.program_number;
  if (t.has_current_page) group.Begin() << "当前执行页: " << t.current_page;
  if (t.has_cycle) group.Begin() << "循环: " << t.cycle;
  if (t.has_controller_type) group.Begin() << "控制器类型: " << t.controller_type;
  if (t.has_fault_code) {
    group.Begin() << "故障码(2066): " << t.fault_code;
    // Negative codes get the stop mark too; only 0 goes without it.
    if (t.fault_code != 0) out << " [停机]";
  }
  // Both slashes are written whichever phases are valid, so a value keeps its place: B alone at
  // 1.25 gives " / 1.25 / ".
  if (t.has_phase_current_a || t.has_phase_current_b || t.has_phase_current_c) {
    group.Begin() << "相电流 A/B/C: ";
    if (t.has_phase_current_a) out << t.phase_current_a;
    out << " / ";
    if (t.has_phase_current_b) out << t.phase_current_b;
    out << " / ";
    if (t.has_phase_current_c) out << t.phase_current_c;
  }

  out.flags(savedFlags);
  out.precision(savedPrecision);
}
