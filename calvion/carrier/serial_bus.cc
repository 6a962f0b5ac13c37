#include "calvion/carrier/serial_bus.h"

namespace calvion {

SerialBus::~SerialBus() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void SerialBus::CloseLocked() {
  if (port_ != nullptr) CloseSerialPort(port_);
  port_ = nullptr;
  woken_ = false;
  closeOnRelease_ = false;
}

bool SerialBus::Acquire(const void* who, const std::atomic<bool>& cancel, bool* othersSince) {
  std::unique_lock<std::mutex> lock(mutex_);
  free_.wait(lock, [&] { return cancel.load() || holder_ == nullptr; });
  if (cancel.load()) return false;
  holder_ = who;
  *othersSince = lastHolder_ != who;
  if (woken_) CloseLocked();
  return true;
}

void SerialBus::Release(const void* who) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ != who) return;
    holder_ = nullptr;
    lastHolder_ = who;
    if (closeOnRelease_) CloseLocked();
  }
  free_.notify_all();
}

Outcome SerialBus::Reopen(std::string* note) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
  }
  // Opening does not wait on the line, and the bus is held: nobody else
  // opens meanwhile.
  std::string error;
  SerialPort* port = OpenSerialPort(line_, note, &error);
  if (port == nullptr) return Outcome::Refused(error);
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
  return Outcome::Done();
}

void SerialBus::ClosePort(const void* who) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holder_ == nullptr || holder_ == who) {
    CloseLocked();
  } else {
    closeOnRelease_ = true;
  }
}

void SerialBus::Wake(const void* who) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ == who && port_ != nullptr) {
      InterruptSerialPort(port_);
      woken_ = true;
    }
  }
  free_.notify_all();
}

}  // namespace calvion
