// The faults switched on while controller-sim runs: link faults for the
// whole server, process faults per unit.  Set and cleared from the front
// panel's API (HTTP thread) and from the --fault schedule (Modbus thread);
// read by the Modbus thread on every request and tick.
#ifndef SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_
#define SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace panel {

// Limits of the values a fault takes.
constexpr int kMinUnitId = 1;
constexpr int kMaxUnitId = 247;
constexpr int kMaxReplyDelayMs = 60000;
constexpr int64_t kMaxDropAfter = 1000000000;

enum class FaultKind {
  ReplyDelay,     // link: every answer leaves this many ms after its request arrived
  StopAnswering,  // link: requests are read and never answered
  DropAfter,      // link: a connection is closed once it was answered N times
  Exception,      // link: requests touching a register get an exception code
  SensorBreak,    // unit: fault code 1, status bit 4, output forced to 0
  PhaseLoss,      // unit: one heater phase carries no current, a third less heating power
  StuckOutput,    // unit: the output stays at the value it had
};

// "reply-delay", "stop-answering", "drop-after", "exception", "sensor-break",
// "phase-loss", "stuck-output": the names the schedule and the API use.
const char* FaultKindName(FaultKind kind);
// False when name is none of those.
bool FaultKindFromName(const std::string& name, FaultKind* kind);
// True for the kinds that belong to one unit.
bool IsProcessFault(FaultKind kind);

// Setting or clearing one fault.  Only the fields of its kind count.
struct FaultChange {
  FaultKind kind = FaultKind::ReplyDelay;
  bool on = true;
  int unit = 0;            // process faults: the unit id
  int replyDelayMs = 0;    // ReplyDelay, 0..kMaxReplyDelayMs
  int64_t dropAfter = 0;   // DropAfter, 1..kMaxDropAfter
  uint16_t address = 0;    // Exception: the register, also to clear it
  uint8_t code = 0;        // Exception, 1..255
  char phase = 'a';        // PhaseLoss: 'a', 'b' or 'c'
};

// Returns "" when change is within its kind's limits, else one line saying
// what is wrong.  The unit id is checked by whoever knows the units served.
std::string CheckFaultChange(const FaultChange& change);

struct LinkFaults {
  int replyDelayMs = 0;        // 0: none
  bool stopAnswering = false;
  int64_t dropAfter = 0;       // 0: never
  std::map<uint16_t, uint8_t> exceptions;  // register -> exception code
};

struct ProcessFaults {
  bool sensorBreak = false;
  char lostPhase = 0;          // 'a', 'b', 'c', or 0 when all three carry current
  bool stuckOutput = false;
};

// Every fault at one instant.
struct FaultState {
  uint64_t generation = 0;            // one more with every change
  LinkFaults link;
  std::map<int, ProcessFaults> units;  // only units that ever had a process fault

  // The unit's faults; none for a unit not in units.
  ProcessFaults Unit(int unit) const;
};

// A change that falls due at a simulated time.
struct ScheduledFault {
  double atSeconds = 0;  // simulated seconds since power-on
  FaultChange change;
};

class FaultBoard {
 public:
  FaultBoard();

  // Any thread.  Applies change; returns false with *error set (one line)
  // when CheckFaultChange refuses it, and then changes nothing.  A change
  // that leaves everything as it was does not count as a change.
  bool Apply(const FaultChange& change, std::string* error);

  // Any thread.  Every fault as it stands; a copy that later changes leave
  // alone.
  std::shared_ptr<const FaultState> State() const;
  // Any thread, lock-free: State()->generation without taking the copy, so
  // a reader that keeps a copy sees cheaply when it is out of date.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Adds changes to run later; they run in time order, those due at the
  // same time in the order given.
  void Schedule(const std::vector<ScheduledFault>& faults);
  // Modbus thread, with the present simulated time: applies every scheduled
  // change due by then and forgets it.  Returns how many it applied.
  int ApplyDue(double simulatedSeconds);
  // Any thread: the scheduled changes still to come, in the order they run.
  std::vector<ScheduledFault> Pending() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const FaultState> state_;
  std::atomic<uint64_t> generation_{0};
  std::vector<ScheduledFault> pending_;  // sorted by atSeconds, stable
};

// Parses one --fault value, UNIT:KIND[=VALUE]@SECONDS: UNIT a unit id
// (1..247) for the process faults, "*" for the link faults; KIND one of
//   reply-delay=MS  stop-answering  drop-after=N  exception=ADDRESS:CODE
//   sensor-break    phase-loss=a|b|c  stuck-output
// and VALUE "off" to clear it (exception=ADDRESS:off); SECONDS simulated
// seconds since power-on, 0 or more, decimals allowed.  Returns false with
// *error set to one line naming what is wrong.
bool ParseScheduledFault(const std::string& text, ScheduledFault* fault, std::string* error);

}  // namespace panel

#endif  // SONDEX_SIMULATOR_EXCHANGE_FAULT_BOARD_H_
