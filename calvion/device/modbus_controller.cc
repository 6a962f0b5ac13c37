/*
 * Turns each command into a write followed by reads that compare the controller's state with what
 * was sent, and each poll into a block read plus single reads. Commands and polls keep mutex_ from
 * their first transaction to their last, so no other call's traffic falls between a write and its
 * check; the private helpers rely on that lock being held. Failures come back as an Outcome with a
 * reason, or from Poll as false with *why.
 */
#include "calvion/device/modbus_controller.h"

#include <string>
#include <utility>
#include <vector>

#include "controller_protocol/page_rules.h"
#include "controller_protocol/register_codec.h"
#include "controller_protocol/register_map.h"

namespace calvion {
namespace {

using namespace protocol;

// Only the illegal-value exception is worded as a refusal by the controller; other exceptions and
// failures pass on the link's own text.
Outcome FromReply(const Reply& reply) {
  if (reply.Ok()) return Outcome::Done();
  if (reply.status == Reply::Status::Exception && reply.exception == kExIllegalDataValue) {
    return Outcome::Refused("the controller refused it (" + reply.what + ")");
  }
  return Outcome::Refused(reply.what);
}

// The set-point crosses the wire as a 32-bit float, so the double is narrowed before comparing:
// 21.7 as a double does not equal the 21.7 read back, though the two floats match exactly.
bool SameFloat(const uint16_t* words, double expected) {
  return UnpackF32(words) == static_cast<float>(expected);
}

}  // namespace

ModbusController::ModbusController(ConnectionTarget target, std::unique_ptr<Carrier> carrier,
                                   DebugLog log, LinkTuning tuning)
    : link_(std::move(target), std::move(carrier), std::move(log), tuning) {}

Outcome ModbusController::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_.Open();
}

void ModbusController::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  link_.Close();
}

Outcome ModbusController::RunCommand(const CommandBlock& command, const char* name) {
  Outcome ready = link_.Ready();
  if (!ready.ok) return ready;
  const CommandBlockWords words = EncodeCommandBlock(command);
  const uint16_t first = FirstRegisterOf(command.code);
  // The write runs from first up to and including the command register, hence the + 1: with the
  // command at 204 and first at 202, three registers go out. words begins at kRegCmdProgram, so
  // the index is counted from there. A failed write is not repeated here: the controller may have
  // acted on it although its answer was lost.
  Outcome written =
      FromReply(link_.Write(first, kRegCommand - first + 1, &words[first - kRegCmdProgram]));
  if (!written.ok) written.reason = std::string(name) + ": " + written.reason;
  return written;
}

// confirms is a plain function pointer, so only lambdas without captures fit.
Outcome ModbusController::CommandThenCheck(CommandCode code, const char* name, uint16_t stateRegister,
                                           const char* stateName, bool (*confirms)(uint16_t)) {
  CommandBlock command;
  command.code = code;
  Outcome outcome = RunCommand(command, name);
  if (!outcome.ok) return outcome;
  uint16_t state = 0;
  Outcome read = FromReply(link_.Read(stateRegister, 1, &state));
  if (!read.ok) return read;
  if (!confirms(state)) {
    return Outcome::Refused((LogLine() << "not confirmed: " << stateName << " " << state).Text());
  }
  return Outcome::Done();
}

Outcome ModbusController::SetPoint(double sv, int32_t autoMode) {
  std::lock_guard<std::mutex> lock(mutex_);
  CommandBlock command;
  command.autoMode = static_cast<uint16_t>(autoMode);
  command.setPoint = static_cast<float>(sv);
  command.code = CommandCode::SetPoint;
  Outcome outcome = RunCommand(command, "SetPoint");
  if (!outcome.ok) return outcome;

  uint16_t svWords[2];
  uint16_t mode = 0;
  Outcome read = FromReply(link_.Read(kRegSv, 2, svWords));
  // Skipped when the SV read failed, so the first failure is the one returned.
  if (read.ok) read = FromReply(link_.Read(kRegAutoManual, 1, &mode));
  if (!read.ok) return read;
  if (!SameFloat(svWords, sv) || mode != command.autoMode) {
    return Outcome::Refused((LogLine() << "not confirmed: SV " << UnpackF32(svWords)
                                       << ", auto/manual " << mode)
                                .Text());
  }
  return Outcome::Done();
}

Outcome ModbusController::StartProgram(int32_t page, int32_t autoMode) {
  std::lock_guard<std::mutex> lock(mutex_);
  CommandBlock command;  // with a set-point of 0, which StartProgram ignores
  command.page = static_cast<uint16_t>(page);
  command.autoMode = static_cast<uint16_t>(autoMode);
  command.code = CommandCode::StartProgram;
  Outcome outcome = RunCommand(command, "StartProgram");
  if (!outcome.ok) return outcome;

  uint16_t state[2] = {0, 0};  // 22 program number, 23 status
  Outcome read = FromReply(link_.Read(kRegProgramNumber, 2, state));
  if (!read.ok) return read;
  // A very short program may have ended already.
  const bool runsOrRan = (state[1] & (kStatusRunning | kStatusProgramEnded)) != 0;
  // The number must match as well, or the status bits of another program could pass for this
  // one's.
  if (state[0] != command.page || !runsOrRan) {
    return Outcome::Refused((LogLine() << "not confirmed: program number " << state[0]
                                       << ", status " << state[1])
                                .Text());
  }
  return Outcome::Done();
}

Outcome ModbusController::StopProgram() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks at the running bit alone, so an accepted stop is confirmed even when no program was
  // running.
  return CommandThenCheck(CommandCode::StopProgram, "StopProgram", kRegStatus, "status",
                          [](uint16_t status) { return (status & kStatusRunning) == 0; });
}

Outcome ModbusController::ClearAllPages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CommandThenCheck(CommandCode::ClearAllPages, "ClearAllPages", kRegLoadedPages,
                          "loaded pages", [](uint16_t loaded) { return loaded == 0; });
}

Outcome ModbusController::LoadPage(const Page& load) {
  // Checked and encoded before the lock is taken: a bad page costs no traffic and holds up no
  // other call.
  Outcome checked = CheckPageLoad(load);
  if (!checked.ok) return checked;
  std::vector<uint16_t> page = EncodePageLoad(load);
  const int words = static_cast<int>(page.size());

  std::lock_guard<std::mutex> lock(mutex_);
  Outcome ready = link_.Ready();
  if (!ready.ok) return ready;
  Outcome written = FromReply(link_.Write(kRegPageBuffer, words, page.data()));
  if (!written.ok) return written;

  std::vector<uint16_t> stored(static_cast<size_t>(words), 0);
  Outcome read = FromReply(link_.Read(ProgramMemoryPage(load.page), words, stored.data()));
  if (!read.ok) return read;
  page[kPageLoad] = 0;  // program memory reads 0 there
  // One differing register is enough to refuse, and the first is named by its address in program
  // memory.
  for (int i = 0; i < words; ++i) {
    if (stored[i] != page[i]) {
      return Outcome::Refused((LogLine() << "not confirmed: program memory register "
                                         << ProgramMemoryPage(load.page) + i << " reads "
                                         << stored[i] << ", sent " << page[i])
                                  .Text());
    }
  }
  return Outcome::Done();
}

bool ModbusController::Poll(LiveReading* reading, std::string* why) {
  *reading = LiveReading{};
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome ready = link_.Ready();
  if (!ready.ok) {
    *why = ready.reason;
    return false;
  }
  uint16_t live[kLiveBlockCount];
  Reply liveReply = link_.Read(kLiveBlockStart, kLiveBlockCount, live);
  // A time-out is not retried, as that could make the caller wait again on a silent controller. If
  // reopening fails, liveReply keeps the first failure and that is the one reported.
  if (liveReply.status == Reply::Status::Failed && !liveReply.timedOut) {
    // Dropped just as the read went out: a read is safe to send again, once.
    ready = link_.Open();
    if (ready.ok) liveReply = link_.Read(kLiveBlockStart, kLiveBlockCount, live);
  }
  if (!liveReply.Ok()) {
    *why = liveReply.what;
    return false;
  }
  LiveRecord wire;
  DecodeLive(kLiveBlockStart, live, kLiveBlockCount, &wire);
  // The record's values beyond the block, one read each.  They are worth a
  // record without them: an exception clears only their own flag.  Any
  // other failure fails the poll, as the link can no longer vouch for what
  // it read.
  std::vector<uint16_t> unread;
  bool failed = false;
  // Its values are not used; it serves to walk the field table.
  const LiveRecord fields;
  ForEachLiveField(fields, [&](const LiveField& field, auto) {
    const bool recorded = field.use == LiveUse::Telemetry || field.use == LiveUse::Position;
    // Fields inside the block are decoded already: with start 0 and count 31, address 30 is
    // skipped and 273 is read. A return leaves just this one call, so failed makes the remaining
    // fields pass without traffic.
    if (!recorded || field.address < kLiveBlockStart + kLiveBlockCount || failed) return;
    uint16_t words[2] = {0, 0};
    const Reply reply = link_.Read(field.address, WordsOf(field.type), words);
    if (reply.status == Reply::Status::Failed) {
      failed = true;
      *why = reply.what;
    } else if (reply.Ok()) {
      DecodeLive(field.address, words, WordsOf(field.type), &wire);
    } else {
      unread.push_back(field.address);
    }
  });
  if (failed) return false;
  // Filled in only now, so a failed poll leaves *reading cleared and not half read.
  reading->wire = wire;
  reading->unread = std::move(unread);
  return true;
}

}  // namespace calvion
