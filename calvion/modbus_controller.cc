/*
 * Carries out the controller's commands as one write followed by reads that check the controller's
 * own state, and turns polled registers into a telemetry record. Each operation holds mutex_ from
 * its first transaction to its last, so no other call's traffic falls between a write and its
 * check. Ready comes first and may reconnect; after that a failed transaction ends the command
 * instead of being sent again, since the controller may already have acted on it. Poll alone
 * repeats a request, and only its first read.
 */
#include "calvion/modbus_controller.h"

#include <string>
#include <utility>
#include <vector>

#include "calvion/debug_log.h"
#include "controller_protocol/page_rules.h"
#include "controller_protocol/register_codec.h"
#include "controller_protocol/register_map.h"
#include "device_api/calvion_api.h"

namespace calvion {
namespace {

using namespace protocol;

// Exceptions and failed transactions both become Refused. Only illegal data value is worded as the
// controller's refusal; for the rest the link's own text is the reason.
Outcome FromReply(const Reply& reply) {
  if (reply.Ok()) return Outcome::Done();
  if (reply.status == Reply::Status::Exception && reply.exception == kExIllegalDataValue) {
    return Outcome::Refused("the controller refused it (" + reply.what + ")");
  }
  return Outcome::Refused(reply.what);
}

// The controller holds 32-bit floats, so the expected value is narrowed before comparing: 0.1 as a
// double differs from the 0.100000001 that comes back. A NaN equals nothing, so a NaN set-point is
// never confirmed.
bool SameFloat(const uint16_t* words, double expected) {
  return UnpackF32(words) == static_cast<float>(expected);
}

}  // namespace

ModbusController::ModbusController(ConnectionTarget target, LinkLog log)
    : link_(std::move(target), std::move(log)) {}

Outcome ModbusController::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_.Open();
}

void ModbusController::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  link_.Close();
}

// The words begin at kRegCmdProgram, hence the offset, and the write ends at kRegCommand, so the
// arguments and the code travel in one transaction. With the code at 204, a command starting at
// 202 sends 204 - 202 + 1 = 3 registers; one starting at 204 sends the code alone.
Outcome ModbusController::RunCommand(const CommandBlock& command, const char* name) {
  Outcome ready = link_.Ready();
  if (!ready.ok) return ready;
  const CommandBlockWords words = EncodeCommandBlock(command);
  const uint16_t first = FirstRegisterOf(command.code);
  Outcome written =
      FromReply(link_.Write(first, kRegCommand - first + 1, &words[first - kRegCmdProgram]));
  if (!written.ok) written.reason = std::string(name) + ": " + written.reason;
  return written;
}

// Needs mutex_ held by the caller: std::mutex is not recursive, so locking it again here would
// deadlock. An Ok answer to the write shows only that it was accepted; the register read
// afterwards decides the outcome.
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
  // Skipped when the first read failed, so read keeps the earliest failure as the reason.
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
  // Both registers come from one transaction, so the program number and the status that are judged
  // together belong to the same answer.
  Outcome read = FromReply(link_.Read(kRegProgramNumber, 2, state));
  if (!read.ok) return read;
  // A very short program may have ended already.
  const bool runsOrRan = (state[1] & (kStatusRunning | kStatusProgramEnded)) != 0;
  if (state[0] != command.page || !runsOrRan) {
    return Outcome::Refused((LogLine() << "not confirmed: program number " << state[0]
                                       << ", status " << state[1])
                                .Text());
  }
  return Outcome::Done();
}

Outcome ModbusController::StopProgram() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the running bit counts; other status bits, such as program ended, may be set without
  // spoiling the confirmation.
  return CommandThenCheck(CommandCode::StopProgram, "StopProgram", kRegStatus, "status",
                          [](uint16_t status) { return (status & kStatusRunning) == 0; });
}

Outcome ModbusController::ClearAllPages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CommandThenCheck(CommandCode::ClearAllPages, "ClearAllPages", kRegLoadedPages,
                          "loaded pages", [](uint16_t loaded) { return loaded == 0; });
}

Outcome ModbusController::LoadPage(const PageLoad& load) {
  // Checked before the lock and before any traffic, so a page that breaks the rules neither waits
  // for another call nor reaches the controller.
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
  // Stops at the first difference and names the absolute register: a mismatch at i = 3 is reported
  // as the page's first register plus 3.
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

bool ModbusController::Poll(TemperatureTelemetry* record, std::string* why) {
  *record = TemperatureTelemetry{};
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome ready = link_.Ready();
  if (!ready.ok) {
    *why = ready.reason;
    return false;
  }
  uint16_t live[kLiveBlockCount];
  Reply liveReply = link_.Read(kLiveBlockStart, kLiveBlockCount, live);
  if (liveReply.status == Reply::Status::Failed && !liveReply.timedOut) {
    // Dropped just as the read went out: a read is safe to send again, once.
    ready = link_.Open();
    // Open has checked the identity again by now. If it failed, liveReply still holds the first
    // read's failure, and that is the reason reported. A time-out is not retried, as that would
    // make the caller wait a whole response time-out more.
    if (ready.ok) liveReply = link_.Read(kLiveBlockStart, kLiveBlockCount, live);
  }
  if (!liveReply.Ok()) {
    *why = liveReply.what;
    return false;
  }
  LiveRecord wire;
  DecodeLiveBlock(live, &wire);
  TemperatureTelemetry& t = *record;
  t.pv = wire.pv;
  t.pv2 = wire.pv2;
  t.sv = wire.sv;
  t.sensor = wire.sensor;
  t.op = wire.op;
  t.status_register = wire.status;
  t.range_from = wire.rangeFrom;
  t.range_to = wire.rangeTo;
  t.controller_type = wire.controllerType;
  t.phase_current_a = wire.phaseCurrentA;
  t.phase_current_b = wire.phaseCurrentB;
  t.phase_current_c = wire.phaseCurrentC;
  t.has_pv = t.has_pv2 = t.has_sv = t.has_sensor = t.has_op = 1;
  t.has_status_register = t.has_range_from = t.has_range_to = t.has_controller_type = 1;
  t.has_phase_current_a = t.has_phase_current_b = t.has_phase_current_c = 1;
  // Without a valid position these fields and their flags stay as the reset at the top left them,
  // so a reader has to look at the flag before the value.
  if (wire.positionValid != 0) {
    // The record's field is signed: a count beyond its range reads as its
    // largest value rather than as a negative time.
    t.remaining_seconds = wire.remainingSeconds > 0x7FFFFFFFu
                              ? 0x7FFFFFFF
                              : static_cast<int32_t>(wire.remainingSeconds);
    t.segment_index = wire.segmentIndex;
    t.current_page = wire.currentPage;
    t.program_number = wire.programNumber;
    t.cycle = wire.cycle;
    t.has_remaining_seconds = t.has_segment_index = t.has_current_page = 1;
    t.has_program_number = t.has_cycle = 1;
  }
  // The other two values are worth a record without them: an exception
  // clears only their own flag.  Any other failure fails the poll, as the
  // link can no longer vouch for what it read.
  uint16_t word = 0;
  const Reply autoManual = link_.Read(kRegAutoManual, 1, &word);
  if (autoManual.status == Reply::Status::Failed) {
    *why = autoManual.what;
    *record = TemperatureTelemetry{};
    return false;
  }
  // Read fills word only on Ok. After an exception it holds nothing for this register, so the
  // value and its flag are left alone.
  if (autoManual.Ok()) {
    t.auto_manual = word;
    t.has_auto_manual = 1;
  }
  const Reply fault = link_.Read(kRegFaultCode, 1, &word);
  if (fault.status == Reply::Status::Failed) {
    *why = fault.what;
    *record = TemperatureTelemetry{};
    return false;
  }
  if (fault.Ok()) {
    t.fault_code = word;
    t.has_fault_code = 1;
  }
  // True even when one or both of the single reads met an exception; their flags tell which values
  // are present.
  return true;
}

}  // namespace calvion
