// The CSV trace of a controller-sim run: one row per unit and simulated
// second, flushed as it goes, so a server that is killed leaves a readable
// file.  With one unit the rows have no unit column:
//
//   # controller-sim trace: speed=100 slave=1
//   time_s,pv,sv,op,program,page,segment,mode,cycle,status
//   0,25.00,25.00,0.00,0,0,0,0,0,0
//
// with several, each second has one row per unit in list order, the unit id
// after the time:
//
//   # controller-sim trace: speed=100 units=1,2,3
//   time_s,unit,pv,sv,op,program,page,segment,mode,cycle,status
//   0,1,25.00,25.00,0.00,0,0,0,0,0,0
#ifndef SONDEX_SIMULATOR_PLANT_TRACE_WRITER_H_
#define SONDEX_SIMULATOR_PLANT_TRACE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simulator/plant/second_sample.h"

namespace sim {

class TraceWriter {
 public:
  TraceWriter() = default;
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Creates (or truncates) path and writes the two header lines for the
  // units listed.  Returns false with *error set when the file cannot be
  // written.
  bool Open(const std::string& path, double speed, const std::vector<uint8_t>& unitIds,
            std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // The row of one sample.
  void Row(const SecondSample& sample);
  void Flush();

 private:
  std::FILE* file_ = nullptr;
  bool unitColumn_ = false;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_TRACE_WRITER_H_
