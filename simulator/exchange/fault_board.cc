#include "simulator/exchange/fault_board.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace panel {
namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};

constexpr KindName kKindNames[] = {
    {FaultKind::ReplyDelay, "reply-delay"},   {FaultKind::StopAnswering, "stop-answering"},
    {FaultKind::DropAfter, "drop-after"},     {FaultKind::Exception, "exception"},
    {FaultKind::SensorBreak, "sensor-break"}, {FaultKind::PhaseLoss, "phase-loss"},
    {FaultKind::StuckOutput, "stuck-output"},
};

std::string Range(int64_t low, int64_t high) { return std::to_string(low) + ".." + std::to_string(high); }

// A whole decimal integer in [low, high], nothing else.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *seconds = parsed;
  return true;
}

// Applies change to state; false when it changed nothing.
bool Change(const FaultChange& change, FaultState* state) {
  LinkFaults& link = state->link;
  switch (change.kind) {
    case FaultKind::ReplyDelay: {
      const int ms = change.on ? change.replyDelayMs : 0;
      if (link.replyDelayMs == ms) return false;
      link.replyDelayMs = ms;
      return true;
    }
    case FaultKind::StopAnswering:
      if (link.stopAnswering == change.on) return false;
      link.stopAnswering = change.on;
      return true;
    case FaultKind::DropAfter: {
      const int64_t n = change.on ? change.dropAfter : 0;
      if (link.dropAfter == n) return false;
      link.dropAfter = n;
      return true;
    }
    case FaultKind::Exception: {
      auto found = link.exceptions.find(change.address);
      if (!change.on) {
        if (found == link.exceptions.end()) return false;
        link.exceptions.erase(found);
        return true;
      }
      if (found != link.exceptions.end() && found->second == change.code) return false;
      link.exceptions[change.address] = change.code;
      return true;
    }
    case FaultKind::SensorBreak:
    case FaultKind::PhaseLoss:
    case FaultKind::StuckOutput:
      break;
  }
  ProcessFaults unit = state->Unit(change.unit);
  const ProcessFaults before = unit;
  switch (change.kind) {
    case FaultKind::SensorBreak: unit.sensorBreak = change.on; break;
    case FaultKind::PhaseLoss: unit.lostPhase = change.on ? change.phase : 0; break;
    case FaultKind::StuckOutput: unit.stuckOutput = change.on; break;
    default: break;
  }
  if (unit.sensorBreak == before.sensorBreak && unit.lostPhase == before.lostPhase &&
      unit.stuckOutput == before.stuckOutput) {
    return false;
  }
  state->units[change.unit] = unit;
  return true;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

bool FaultKindFromName(const std::string& name, FaultKind* kind) {
  for (const KindName& entry : kKindNames) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

bool IsProcessFault(FaultKind kind) {
  return kind == FaultKind::SensorBreak || kind == FaultKind::PhaseLoss ||
         kind == FaultKind::StuckOutput;
}

std::string CheckFaultChange(const FaultChange& change) {
  const std::string name = FaultKindName(change.kind);
  if (IsProcessFault(change.kind) && (change.unit < kMinUnitId || change.unit > kMaxUnitId)) {
    return name + ": unit must be a unit id " + Range(kMinUnitId, kMaxUnitId) + ", got " + std::to_string(change.unit);
  }
  if (!change.on) return "";
  switch (change.kind) {
    case FaultKind::ReplyDelay:
      if (change.replyDelayMs < 0 || change.replyDelayMs > kMaxReplyDelayMs) {
        return name + ": ms must be " + Range(0, kMaxReplyDelayMs) + ", got " + std::to_string(change.replyDelayMs);
      }
      break;
    case FaultKind::DropAfter:
      if (change.dropAfter < 1 || change.dropAfter > kMaxDropAfter) {
        return name + ": answers must be " + Range(1, kMaxDropAfter) + ", got " + std::to_string(change.dropAfter);
      }
      break;
    case FaultKind::Exception:
      if (change.code < 1) return name + ": code must be 1..255, got 0";
      break;
    case FaultKind::PhaseLoss:
      if (change.phase != 'a' && change.phase != 'b' && change.phase != 'c') {
        return name + ": phase must be a, b or c";
      }
      break;
    default:
      break;
  }
  return "";
}

ProcessFaults FaultState::Unit(int unit) const {
  auto found = units.find(unit);
  return found == units.end() ? ProcessFaults{} : found->second;
}

FaultBoard::FaultBoard() : state_(std::make_shared<const FaultState>()) {}

bool FaultBoard::Apply(const FaultChange& change, std::string* error) {
  const std::string problem = CheckFaultChange(change);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::make_shared<FaultState>(*state_);
  if (!Change(change, next.get())) return true;
  next->generation = state_->generation + 1;
  state_ = std::move(next);
  generation_.store(state_->generation, std::memory_order_release);
  return true;
}

std::shared_ptr<const FaultState> FaultBoard::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void FaultBoard::Schedule(const std::vector<ScheduledFault>& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.insert(pending_.end(), faults.begin(), faults.end());
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const ScheduledFault& a, const ScheduledFault& b) { return a.atSeconds < b.atSeconds; });
}

int FaultBoard::ApplyDue(double simulatedSeconds) {
  std::vector<ScheduledFault> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto end = pending_.begin();
    while (end != pending_.end() && end->atSeconds <= simulatedSeconds) ++end;
    due.assign(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
  }
  int applied = 0;
  for (const ScheduledFault& fault : due) {
    std::string error;
    if (Apply(fault.change, &error)) ++applied;
  }
  return applied;
}

std::vector<ScheduledFault> FaultBoard::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

bool ParseScheduledFault(const std::string& text, ScheduledFault* fault, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "--fault: " + why + ", got '" + text + "'";
    return false;
  };
  const std::size_t colon = text.find(':');
  const std::size_t at = text.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) {
    return fail("expected UNIT:KIND[=VALUE]@SECONDS");
  }
  const std::string unitText = text.substr(0, colon);
  const std::string kindAndValue = text.substr(colon + 1, at - colon - 1);
  const std::string secondsText = text.substr(at + 1);

  ScheduledFault parsed;
  FaultChange& change = parsed.change;
  const std::size_t equals = kindAndValue.find('=');
  const std::string kindName = kindAndValue.substr(0, equals);
  const bool hasValue = equals != std::string::npos;
  const std::string value = hasValue ? kindAndValue.substr(equals + 1) : "";
  if (!FaultKindFromName(kindName, &change.kind)) {
    return fail("unknown fault '" + kindName +
                "' (reply-delay, stop-answering, drop-after, exception, sensor-break, phase-loss, "
                "stuck-output)");
  }
  const std::string name = FaultKindName(change.kind);

  if (IsProcessFault(change.kind)) {
    int64_t unit = 0;
    if (!ParseInteger(unitText, kMinUnitId, kMaxUnitId, &unit)) {
      return fail(name + " needs a unit id " + Range(kMinUnitId, kMaxUnitId) + " before the colon");
    }
    change.unit = static_cast<int>(unit);
  } else if (unitText != "*") {
    return fail(name + " is a link fault: write '*' for the unit");
  }

  change.on = !(hasValue && value == "off");
  int64_t number = 0;
  switch (change.kind) {
    case FaultKind::ReplyDelay:
      if (!hasValue) return fail("reply-delay needs =MS or =off");
      if (change.on) {
        if (!ParseInteger(value, 0, kMaxReplyDelayMs, &number)) return fail("reply-delay: MS must be " + Range(0, kMaxReplyDelayMs));
        change.replyDelayMs = static_cast<int>(number);
      }
      break;
    case FaultKind::DropAfter:
      if (!hasValue) return fail("drop-after needs =N or =off");
      if (change.on) {
        if (!ParseInteger(value, 1, kMaxDropAfter, &number)) return fail("drop-after: N must be " + Range(1, kMaxDropAfter));
        change.dropAfter = number;
      }
      break;
    case FaultKind::Exception: {
      const std::size_t split = value.find(':');
      if (!hasValue || split == std::string::npos) return fail("exception needs =ADDRESS:CODE or =ADDRESS:off");
      if (!ParseInteger(value.substr(0, split), 0, 65535, &number)) {
        return fail("exception: ADDRESS must be 0..65535");
      }
      change.address = static_cast<uint16_t>(number);
      const std::string code = value.substr(split + 1);
      change.on = code != "off";
      if (change.on) {
        if (!ParseInteger(code, 1, 255, &number)) return fail("exception: CODE must be 1..255 or off");
        change.code = static_cast<uint8_t>(number);
      }
      break;
    }
    case FaultKind::PhaseLoss:
      if (!hasValue) return fail("phase-loss needs =a, =b, =c or =off");
      if (change.on) {
        if (value != "a" && value != "b" && value != "c") return fail("phase-loss: the phase is a, b or c");
        change.phase = value[0];
      }
      break;
    case FaultKind::StopAnswering:
    case FaultKind::SensorBreak:
    case FaultKind::StuckOutput:
      if (hasValue && change.on) return fail(name + " takes no value but =off");
      break;
  }

  if (!ParseSeconds(secondsText, &parsed.atSeconds)) {
    return fail("SECONDS after '@' must be simulated seconds, 0 or more");
  }
  *fault = parsed;
  return true;
}

}  // namespace panel
