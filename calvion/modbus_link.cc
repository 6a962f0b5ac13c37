#include "calvion/modbus_link.h"

#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "calvion/debug_log.h"
#include "calvion/tcp_socket.h"
#include "controller_protocol/register_map.h"

namespace calvion {
namespace {

void AppendByte(std::string* hex, unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%s%02X", hex->empty() ? "" : " ", value & 0xFFu);
  *hex += text;
}

void AppendWord(std::string* hex, unsigned value) {
  AppendByte(hex, value >> 8);
  AppendByte(hex, value);
}

// The time-outs libmodbus takes as seconds and microseconds.
void SplitMs(int32_t ms, uint32_t* seconds, uint32_t* micros) {
  *seconds = static_cast<uint32_t>(ms / 1000);
  *micros = static_cast<uint32_t>(ms % 1000) * 1000u;
}

bool IsModbusException(int errnoValue) {
  const int code = errnoValue - MODBUS_ENOBASE;
  return code >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && code < MODBUS_EXCEPTION_MAX;
}

}  // namespace

ModbusLink::ModbusLink(ConnectionTarget target, LinkLog log)
    : target_(std::move(target)), log_(std::move(log)) {}

ModbusLink::~ModbusLink() {
  Close();
  if (ctx_ != nullptr) modbus_free(ctx_);
}

void ModbusLink::TraceFrame(const char* direction, const std::string& hex) const {
  if (!log_.trace) return;
  WriteLogLine(log_.name + " " + direction + " unit " + std::to_string(target_.slaveId) + ": " + hex);
}

Outcome ModbusLink::Open() {
  Close();
  if (ctx_ == nullptr) {
    // Only the frame codec of this context is used: the socket is ours.
    ctx_ = modbus_new_tcp(target_.ip.c_str(), target_.port);
    if (ctx_ == nullptr) return Outcome::Refused("modbus_new_tcp failed");
    modbus_set_slave(ctx_, target_.slaveId);
    // No recovery: libmodbus's link recovery can resend a request forever.
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
    uint32_t seconds = 0;
    uint32_t micros = 0;
    SplitMs(target_.responseTimeoutMs, &seconds, &micros);
    modbus_set_response_timeout(ctx_, seconds, micros);
    // Between the bytes of one answer: a half-sent answer must not stretch a
    // transaction much past the response time-out.
    SplitMs(target_.responseTimeoutMs / 2 > 0 ? target_.responseTimeoutMs / 2 : 1, &seconds, &micros);
    modbus_set_byte_timeout(ctx_, seconds, micros);
  }
  std::string error;
  const int s = ConnectTcp(target_.ip, target_.port, target_.connectTimeoutMs, interrupted_, &error);
  const std::string where = target_.ip + ":" + std::to_string(target_.port);
  if (s == kNoSocket) {
    const std::string why = "connect to " + where + ": " + error;
    if (log_.debug) WriteLogLine(log_.name + " " + why);
    return Outcome::Refused(why);
  }
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = s;
    modbus_set_socket(ctx_, s);
    // An Interrupt that came while connecting found no socket to shut down.
    if (interrupted_) ShutdownSocket(s);
  }
  uint16_t identity[2] = {0, 0};
  const Reply reply = Read(protocol::kRegIdentity, 2, identity);
  if (!reply.Ok()) {
    Close();
    return Outcome::Refused("identity of " + where + ": " + reply.what);
  }
  if (identity[0] != protocol::kIdentityCode || identity[1] != protocol::kMapVersion) {
    Close();
    return Outcome::Refused((LogLine() << where << " is no controller of map version "
                                       << protocol::kMapVersion << " (identity 0x" << std::hex
                                       << identity[0] << ", version " << std::dec << identity[1]
                                       << ")")
                                .Text());
  }
  return Outcome::Done();
}

Outcome ModbusLink::Ready() {
  if (IsOpen()) {
    const IdleState state = PeekIdle(socket_);
    if (state == IdleState::Quiet) return Outcome::Done();
    if (log_.debug) {
      WriteLogLine(log_.name + (state == IdleState::Closed ? " connection dropped by the peer"
                                                           : " unasked-for bytes waiting")
                   + ": reconnecting");
    }
  }
  return Open();
}

Reply ModbusLink::Finish(const char* what, unsigned function, int rc, int errnoValue) {
  Reply reply;
  if (rc >= 0) {
    reply.status = Reply::Status::Ok;
    return reply;
  }
  if (IsModbusException(errnoValue)) {
    reply.status = Reply::Status::Exception;
    reply.exception = static_cast<uint8_t>(errnoValue - MODBUS_ENOBASE);
    reply.what = std::string(what) + ": exception " + std::to_string(reply.exception) + " (" +
                 modbus_strerror(errnoValue) + ")";
    std::string hex;
    AppendByte(&hex, function | 0x80u);
    AppendByte(&hex, reply.exception);
    TraceFrame("<", hex);
  } else {
    reply.status = Reply::Status::Failed;
    reply.timedOut = errnoValue == ETIMEDOUT;
    std::string text = modbus_strerror(errnoValue);
#ifdef _WIN32
    // Winsock leaves errno alone: its own error says what the socket did.
    text += " / " + LastSocketError();
#endif
    reply.what = std::string(what) + ": errno " + std::to_string(errnoValue) + " (" + text + ")";
    // The answer may still come; it must find no reader.
    Close();
  }
  if (log_.debug) WriteLogLine(log_.name + " " + reply.what);
  return reply;
}

bool ModbusLink::Unusable(const std::string& what, Reply* reply) const {
  if (!interrupted_ && IsOpen()) return false;
  reply->what = what + ": " + (interrupted_ ? "interrupted" : "not connected");
  return true;
}

Reply ModbusLink::Read(uint16_t address, int count, uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "read %d registers at %u", count, address);
  Reply refused;
  if (Unusable(what, &refused)) return refused;
  if (log_.trace) {
    std::string hex;
    AppendByte(&hex, protocol::kFnReadHoldingRegisters);
    AppendWord(&hex, address);
    AppendWord(&hex, static_cast<unsigned>(count));
    TraceFrame(">", hex);
  }
  errno = 0;
  const int rc = modbus_read_registers(ctx_, address, count, words);
  const int errnoValue = errno;
  if (rc >= 0 && rc != count) {
    return Finish(what, protocol::kFnReadHoldingRegisters, -1, EMBBADDATA);
  }
  if (rc >= 0 && log_.trace) {
    std::string hex;
    AppendByte(&hex, protocol::kFnReadHoldingRegisters);
    AppendByte(&hex, static_cast<unsigned>(2 * count));
    for (int i = 0; i < count; ++i) AppendWord(&hex, words[i]);
    TraceFrame("<", hex);
  }
  return Finish(what, protocol::kFnReadHoldingRegisters, rc, errnoValue);
}

Reply ModbusLink::Write(uint16_t address, int count, const uint16_t* words) {
  char what[64];
  std::snprintf(what, sizeof what, "write %d registers at %u", count, address);
  Reply refused;
  if (Unusable(what, &refused)) return refused;
  if (log_.trace) {
    std::string hex;
    AppendByte(&hex, protocol::kFnWriteMultipleRegisters);
    AppendWord(&hex, address);
    AppendWord(&hex, static_cast<unsigned>(count));
    AppendByte(&hex, static_cast<unsigned>(2 * count));
    for (int i = 0; i < count; ++i) AppendWord(&hex, words[i]);
    TraceFrame(">", hex);
  }
  errno = 0;
  const int rc = modbus_write_registers(ctx_, address, count, words);
  const int errnoValue = errno;
  if (rc >= 0 && log_.trace) {
    std::string hex;
    AppendByte(&hex, protocol::kFnWriteMultipleRegisters);
    AppendWord(&hex, address);
    AppendWord(&hex, static_cast<unsigned>(rc));
    TraceFrame("<", hex);
  }
  return Finish(what, protocol::kFnWriteMultipleRegisters, rc, errnoValue);
}

void ModbusLink::Close() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ == -1) return;
  CloseSocket(socket_);
  socket_ = -1;
  if (ctx_ != nullptr) modbus_set_socket(ctx_, -1);
}

void ModbusLink::Interrupt() {
  interrupted_ = true;
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ != -1) ShutdownSocket(socket_);
}

}  // namespace calvion
