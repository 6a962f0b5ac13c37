#include "simulator/model/program_executor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sim {
namespace {

// Zero-time segments handled in one go before time is given up on: far more
// than any sensible program needs, few enough to keep a call short.
constexpr int kMaxInstantTransitions = 100000;

// Rounding leaves a ramp a hair short of its target; closer than this, a
// segment counts as done instead of lingering for a vanishing step.
constexpr double kTimeEpsilon = 1e-9;

SegmentMode ModeOf(const Segment& segment) {
  return static_cast<SegmentMode>(segment.mode);
}

double RampRatePerSecond(const Segment& segment) {
  return segment.parameter / 60.0;
}

double Milliseconds(double ms) { return std::max(0.0, ms) / 1000.0; }

// How long a timed segment takes from start to end when it starts at
// set-point fromSv; Step, Call and End take no time.  Every duration the
// executor uses comes from here.
double SegmentSeconds(const Segment& segment, double fromSv) {
  switch (ModeOf(segment)) {
    case SegmentMode::RampRate:
      return std::fabs(segment.target - fromSv) / RampRatePerSecond(segment);
    case SegmentMode::RampTime:
    case SegmentMode::Dwell:
      return Milliseconds(segment.parameter);
    default:
      return 0;
  }
}

// A page is its segment_count segments: past them it ends as if an End
// followed, whatever the slots after them still hold from an earlier load.
const Segment kImplicitEnd{};

const Segment& SlotOrEnd(const Page& page, int32_t index) {
  return index < page.segment_count ? page.slots[index] : kImplicitEnd;
}

// The duration of running one page from a slot on, starting at set-point sv;
// sv ends where the page leaves it.  halted marks a call nested too deep,
// where the program would stop.
struct Span {
  double seconds = 0;
  double sv = 0;
  bool halted = false;
};

Span RunPages(const ProgramPages& pages, int32_t page, int32_t passes, double sv, int depth);

Span RunPage(const ProgramPages& pages, int32_t page, int32_t from, double sv, int depth) {
  Span span{0, sv, false};
  const Page& slots = pages.At(page);
  for (int32_t i = from; i < slots.segment_count; ++i) {
    const Segment& segment = slots.slots[i];
    span.seconds += SegmentSeconds(segment, span.sv);
    switch (ModeOf(segment)) {
      case SegmentMode::RampRate:
      case SegmentMode::RampTime:
      case SegmentMode::Step:
        span.sv = segment.target;
        break;
      case SegmentMode::Dwell:
        break;
      case SegmentMode::Call: {
        if (depth + 1 > kMaxPageNesting) {
          span.halted = true;
          return span;
        }
        Span called = RunPages(pages, segment.call_program, segment.call_cycles, span.sv, depth + 1);
        span.seconds += called.seconds;
        span.sv = called.sv;
        if (called.halted) {
          span.halted = true;
          return span;
        }
        break;
      }
      default:
        return span;
    }
  }
  return span;
}

// A page's second pass starts where its first left the set-point, and every
// later pass starts there too (a page either sets an absolute set-point
// somewhere or leaves it untouched), so two passes price any number.
Span RunPages(const ProgramPages& pages, int32_t page, int32_t passes, double sv, int depth) {
  if (passes <= 0) return Span{0, sv, false};
  Span first = RunPage(pages, page, 0, sv, depth);
  if (passes == 1 || first.halted) return first;
  Span later = RunPage(pages, page, 0, first.sv, depth);
  if (later.halted) return Span{first.seconds + later.seconds, later.sv, true};
  return Span{first.seconds + (passes - 1) * later.seconds, later.sv, false};
}

}  // namespace

Outcome ProgramExecutor::Start(const ProgramPages& pages, int32_t page, double startSv,
                               double restoreSv) {
  if (!ProgramPages::ValidPage(page)) {
    return Outcome::Refused("page " + protocol::Outside(1, kPageCount));
  }
  if (!protocol::Loaded(pages.At(page))) {
    return Outcome::Refused("page " + std::to_string(page) + " is not loaded");
  }
  frames_.assign(1, Frame{page, 0, 1, pages.At(page).cycle_count});
  programNumber_ = page;
  state_ = ProgramState::Running;
  sv_ = startSv;
  restoreSv_ = restoreSv;
  eventOutput_ = false;
  endHold_ = false;
  segmentEntered_ = false;
  Settle(pages);
  return Outcome::Done();
}

void ProgramExecutor::Stop() {
  if (state_ != ProgramState::Running) return;
  state_ = ProgramState::Stopped;
  eventOutput_ = false;
}

const Segment* ProgramExecutor::CurrentSegment(const ProgramPages& pages) const {
  if (frames_.empty()) return nullptr;
  const Frame& frame = frames_.back();
  return &SlotOrEnd(pages.At(frame.page), frame.segment);
}

SegmentMode ProgramExecutor::RunningMode(const ProgramPages& pages) const {
  if (!Running()) return SegmentMode::End;
  const Segment* segment = CurrentSegment(pages);
  return segment == nullptr ? SegmentMode::End : ModeOf(*segment);
}

void ProgramExecutor::EnterTimedSegment(const Segment& segment) {
  segmentStartSv_ = sv_;
  segmentElapsed_ = 0;
  segmentEntered_ = true;
  eventOutput_ = segment.event_output != 0;
}

bool ProgramExecutor::Settle(const ProgramPages& pages) {
  for (int step = 0; step < kMaxInstantTransitions; ++step) {
    if (state_ != ProgramState::Running) return true;
    Frame& frame = frames_.back();
    const Segment& segment = SlotOrEnd(pages.At(frame.page), frame.segment);
    switch (ModeOf(segment)) {
      case SegmentMode::RampRate:
      case SegmentMode::RampTime:
      case SegmentMode::Dwell:
        if (!segmentEntered_) EnterTimedSegment(segment);
        return true;
      case SegmentMode::Step:
        sv_ = segment.target;
        eventOutput_ = segment.event_output != 0;
        ++frame.segment;
        break;
      case SegmentMode::Call:
        if (static_cast<int>(frames_.size()) >= kMaxPageNesting) {
          state_ = ProgramState::Faulted;
          eventOutput_ = false;
          return true;
        }
        frames_.push_back(Frame{segment.call_program, 0, 1, segment.call_cycles});
        break;
      default:  // End, or the end of the slots
        if (frame.pass < frame.passes) {
          ++frame.pass;
          frame.segment = 0;
        } else if (frames_.size() > 1) {
          frames_.pop_back();
          ++frames_.back().segment;
        } else {
          Finish(pages);
          return true;
        }
        break;
    }
  }
  return false;
}

void ProgramExecutor::Finish(const ProgramPages& pages) {
  state_ = ProgramState::Ended;
  // The event output belongs to a segment while it runs; an ended program
  // runs none, whatever its End segment holds at rate + 4.
  eventOutput_ = false;
  switch (static_cast<EndType>(pages.At(programNumber_).end_type)) {
    case EndType::Hold:
      endHold_ = true;
      break;
    case EndType::Reset:
      sv_ = restoreSv_;
      break;
    case EndType::Stop:
      break;
  }
}

void ProgramExecutor::Advance(const ProgramPages& pages, double seconds) {
  double left = seconds;
  if (!Settle(pages)) return;
  while (state_ == ProgramState::Running && left > 0) {
    const Segment& segment = *CurrentSegment(pages);
    double needed = 0;
    switch (ModeOf(segment)) {
      case SegmentMode::RampRate: {
        needed = SegmentSeconds(segment, sv_);
        if (needed > left + kTimeEpsilon) {
          sv_ += std::copysign(RampRatePerSecond(segment) * left, segment.target - sv_);
          return;
        }
        sv_ = segment.target;
        break;
      }
      case SegmentMode::RampTime: {
        const double duration = SegmentSeconds(segment, segmentStartSv_);
        needed = duration - segmentElapsed_;
        if (needed > left + kTimeEpsilon) {
          segmentElapsed_ += left;
          sv_ = segmentStartSv_ + (segment.target - segmentStartSv_) * (segmentElapsed_ / duration);
          return;
        }
        sv_ = segment.target;
        break;
      }
      case SegmentMode::Dwell:
        needed = SegmentSeconds(segment, sv_) - segmentElapsed_;
        if (needed > left + kTimeEpsilon) {
          segmentElapsed_ += left;
          return;
        }
        break;
      default:
        break;
    }
    left -= std::max(0.0, needed);
    ++frames_.back().segment;
    segmentEntered_ = false;
    if (!Settle(pages)) return;
  }
}

bool ProgramExecutor::Holding(const ProgramPages& pages) const {
  if (state_ == ProgramState::Ended) return endHold_;
  if (state_ != ProgramState::Running) return false;
  return ModeOf(*CurrentSegment(pages)) == SegmentMode::Dwell;
}

double ProgramExecutor::RemainingSeconds(const ProgramPages& pages) const {
  if (state_ != ProgramState::Running) return 0;

  double total = 0;
  double sv = sv_;
  const Frame& inner = frames_.back();
  const Segment& segment = *CurrentSegment(pages);
  int32_t resumeAt = inner.segment + 1;
  switch (ModeOf(segment)) {
    case SegmentMode::RampRate:
      total += SegmentSeconds(segment, sv);
      sv = segment.target;
      break;
    case SegmentMode::RampTime:
      total += std::max(0.0, SegmentSeconds(segment, sv) - segmentElapsed_);
      sv = segment.target;
      break;
    case SegmentMode::Dwell:
      total += std::max(0.0, SegmentSeconds(segment, sv) - segmentElapsed_);
      break;
    default:
      resumeAt = inner.segment;  // not entered yet: it still has to run
      break;
  }

  // Finish each page on the call stack, innermost first, with the passes it
  // has left, then go on in its caller after the Call segment.
  for (int depth = static_cast<int>(frames_.size()); depth >= 1; --depth) {
    const Frame& frame = frames_[depth - 1];
    const int32_t from = depth == static_cast<int>(frames_.size()) ? resumeAt : frame.segment + 1;
    Span rest = RunPage(pages, frame.page, from, sv, depth);
    total += rest.seconds;
    sv = rest.sv;
    if (rest.halted) break;
    Span passes = RunPages(pages, frame.page, frame.passes - frame.pass, sv, depth);
    total += passes.seconds;
    sv = passes.sv;
    if (passes.halted) break;
  }
  return total;
}

}  // namespace sim
