/*
 * Writes samples as CSV text: Open puts down two header lines and fixes whether rows carry a unit
 * column, Row appends lines in that layout, and Flush pushes them to the file.
 */
#include "simulator/plant/trace_writer.h"

#include <cerrno>
#include <cstring>

namespace sim {

TraceWriter::~TraceWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TraceWriter::Open(const std::string& path, double speed, const std::vector<uint8_t>& unitIds,
                       std::string* error) {
  // Binary mode keeps the \n line ends as they are on Windows too.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  unitColumn_ = unitIds.size() > 1;
  std::string units;
  // Joins the ids with commas: 4 and 2 give 4,2.
  for (uint8_t id : unitIds) units += (units.empty() ? "" : ",") + std::to_string(id);
  std::fprintf(file_, "# controller-sim trace: speed=%g %s=%s\n", speed,
               unitColumn_ ? "units" : "slave", units.c_str());
  std::fputs(unitColumn_ ? "time_s,unit,pv,sv,op,program,page,segment,mode,cycle,status\n"
                         : "time_s,pv,sv,op,program,page,segment,mode,cycle,status\n",
             file_);
  std::fflush(file_);
  return true;
}

void TraceWriter::Row(const SecondSample& sample) {
  if (file_ == nullptr) return;
  // Stays empty without a unit column; the longest text, 255 with comma and terminator, takes 5 of
  // the 8 bytes.
  char unit[8] = "";
  if (unitColumn_) std::snprintf(unit, sizeof unit, "%d,", sample.unit);
  std::fprintf(file_, "%lld,%s%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,%d\n",
               static_cast<long long>(sample.second), unit, sample.pv, sample.sv, sample.op, sample.program,
               sample.page, sample.segment, sample.mode, sample.cycle, sample.status);
}

void TraceWriter::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace sim
