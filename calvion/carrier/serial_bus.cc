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

bool SerialBus::Acquire(const void* who, const std::atomic<bool>& cancel, TurnNews* news) {
  std::unique_lock<std::mutex> lock(mutex_);
  *news = TurnNews{};
  // A holder that comes straight back (the listener's next read of one
  // poll) lets a link already waiting go first: a command waits for one
  // transaction of the listener at most, not for a whole poll.
  ++waiting_;
  free_.wait(lock, [&] {
    return cancel.load() || (holder_ == nullptr && (lastHolder_ != who || waiting_ == 1));
  });
  --waiting_;
  if (cancel.load()) {
    // A holder coming back may be waiting for this one to go first.
    lock.unlock();
    free_.notify_all();
    return false;
  }
  holder_ = who;
  news->othersSince = lastHolder_ != who;
  news->answerMayBeLate = answerMayBeLate_;
  answerMayBeLate_ = false;
  if (woken_) CloseLocked();
  return true;
}

void SerialBus::Release(const void* who) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ != who) return;
    holder_ = nullptr;
    lastHolder_ = who;
    answerDue_ = false;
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

size_t SerialBus::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void SerialBus::RequestSent(const void* who) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holder_ == who) answerDue_ = true;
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
    if (holder_ == who) {
      if (port_ != nullptr) {
        InterruptSerialPort(port_);
        woken_ = true;
      }
      // Closing the port does not stop the controller: an answer it was
      // asked for still comes, into whichever turn is next.
      if (answerDue_) answerMayBeLate_ = true;
    }
  }
  free_.notify_all();
}

}  // namespace calvion
