// Runs a ramp/soak program over the pages: moves the set-point segment by
// segment as simulated time passes, and answers where the program stands and
// how long it has left.  Time only moves through Advance, so tests step it.
#ifndef SONDEX_SIMULATOR_MODEL_PROGRAM_EXECUTOR_H_
#define SONDEX_SIMULATOR_MODEL_PROGRAM_EXECUTOR_H_

#include <cstdint>
#include <vector>

#include "controller_protocol/page.h"
#include "simulator/model/program_pages.h"

namespace sim {

// A page that calls a page that calls ... stops at this depth, counting the
// page the program started on, so a page that calls itself cannot run away.
constexpr int kMaxPageNesting = 4;

enum class ProgramState {
  Idle,     // no program started since power-on
  Running,
  Ended,    // ran to its end
  Stopped,  // halted by a command
  Faulted,  // halted by a call nested too deep
};

class ProgramExecutor {
 public:
  // startSv is where the first segment starts from; restoreSv is the
  // set-point that a Reset end type returns to.
  Outcome Start(const ProgramPages& pages, int32_t page, double startSv, double restoreSv);
  void Stop();
  void Advance(const ProgramPages& pages, double seconds);

  ProgramState State() const { return state_; }
  bool Running() const { return state_ == ProgramState::Running; }
  // Set once a program was started: the position fields mean something.
  bool Started() const { return state_ != ProgramState::Idle; }
  double Sv() const { return sv_; }
  bool Holding(const ProgramPages& pages) const;
  bool EventOutput() const { return eventOutput_; }
  int32_t ProgramNumber() const { return programNumber_; }
  int32_t CurrentPage() const { return frames_.empty() ? 0 : frames_.back().page; }
  int32_t SegmentIndex() const { return frames_.empty() ? 0 : frames_.back().segment; }
  int32_t Cycle() const { return frames_.empty() ? 0 : frames_.back().pass; }
  // The mode of the segment the program stands on; End when none runs.
  SegmentMode RunningMode(const ProgramPages& pages) const;
  // Program time left from the present position, following every pass and
  // call still to come; 0 once the program no longer runs.
  double RemainingSeconds(const ProgramPages& pages) const;

 private:
  struct Frame {
    int32_t page;
    int32_t segment;
    int32_t pass;    // 1-based
    int32_t passes;  // how many times this page runs before returning
  };

  const Segment* CurrentSegment(const ProgramPages& pages) const;
  void EnterTimedSegment(const Segment& segment);
  // Runs the segments that take no time (Step, Call, End) until a timed one
  // or the end of the program; returns false when it gave up on a program
  // that only loops through such segments.
  bool Settle(const ProgramPages& pages);
  void Finish(const ProgramPages& pages);

  ProgramState state_ = ProgramState::Idle;
  std::vector<Frame> frames_;
  int32_t programNumber_ = 0;
  double sv_ = 0;
  double restoreSv_ = 0;
  double segmentStartSv_ = 0;
  double segmentElapsed_ = 0;
  bool eventOutput_ = false;
  bool endHold_ = false;
  bool segmentEntered_ = false;  // the timed segment under way has its start recorded
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODEL_PROGRAM_EXECUTOR_H_
