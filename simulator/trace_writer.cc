/*
 * Formats the model's state as CSV and appends it to a stdio file owned from a successful Open
 * until destruction. Before that, Row and Flush do nothing, so a caller without a trace needs no
 * check. Rows sit in stdio's buffer until Flush, the close or a full buffer writes them out.
 */
#include "simulator/trace_writer.h"

#include <cerrno>
#include <cstring>

namespace sim {

TraceWriter::~TraceWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TraceWriter::Open(const std::string& path, double speed, int slave, std::string* error) {
  // Binary mode keeps each line end a single "\n" on Windows too.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file_, "# controller-sim trace: speed=%g slave=%d\n", speed, slave);
  std::fputs("time_s,pv,sv,op,program,page,segment,mode,cycle,status\n", file_);
  std::fflush(file_);
  return true;
}

std::string TraceRow(int64_t timeSeconds, const ControllerModel& model) {
  const TemperatureTelemetry t = model.Telemetry();
  // The mode is not taken from the telemetry record; it is worked out from the program and its
  // pages.
  const int mode = static_cast<int>(model.Program().RunningMode(model.Pages()));
  char row[160];
  std::snprintf(row, sizeof row, "%lld,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,%d",
                static_cast<long long>(timeSeconds), t.pv, t.sv, t.op, t.program_number,
                t.current_page, t.segment_index, mode, t.cycle, t.status_register);
  return row;
}

void TraceWriter::Row(int64_t timeSeconds, const ControllerModel& model) {
  if (file_ == nullptr) return;
  const std::string row = TraceRow(timeSeconds, model) + "\n";
  std::fwrite(row.data(), 1, row.size(), file_);
}

void TraceWriter::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace sim
