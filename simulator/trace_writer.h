// The CSV trace of a controller-sim run: one row per simulated second,
// flushed as it goes, so a server that is killed leaves a readable file.
//
//   # controller-sim trace: speed=100 slave=1
//   time_s,pv,sv,op,program,page,segment,mode,cycle,status
//   0,25.00,25.00,0.00,0,0,0,0,0,0
#ifndef SONDEX_SIMULATOR_TRACE_WRITER_H_
#define SONDEX_SIMULATOR_TRACE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "simulator/controller_model.h"

namespace sim {

class TraceWriter {
 public:
  TraceWriter() = default;
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Creates (or truncates) path and writes the two header lines.  Returns
  // false with *error set when the file cannot be written.
  bool Open(const std::string& path, double speed, int slave, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // One row for the model as it stands at simulated second timeSeconds.
  void Row(int64_t timeSeconds, const ControllerModel& model);
  void Flush();

 private:
  std::FILE* file_ = nullptr;
};

// The row Row writes, without its line end.
std::string TraceRow(int64_t timeSeconds, const ControllerModel& model);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_TRACE_WRITER_H_
