/*
 * Serves one client through two asynchronous chains, one reading and one writing, that meet in
 * outbox_. Received bytes pass through reader_ to the handler, and the answers queue with a due
 * time and leave one by one in order. Once reading_ is Ended, the queued answers still go out, and
 * then Write has the manager stop the connection. Each callback holds a shared_ptr to the
 * connection, so a shared_ptr must own it before Start, and checks Open() because it can run after
 * Stop.
 */
#include "simulator/connection.h"

#include "simulator/connection_manager.h"

namespace sim {
namespace {

// A client that sends requests faster than it reads answers is not read
// from while this many answers wait, so it cannot grow the server's memory.
constexpr size_t kMaxQueuedAnswers = 64;

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ConnectionId id, const Context& context)
    : socket_(std::move(socket)),
      id_(id),
      context_(context),
      idleTimer_(socket_.get_executor()),
      delayTimer_(socket_.get_executor()) {}

void Connection::Start() {
  Read();
  ArmIdleTimer();
}

void Connection::Stop() {
  asio::error_code ignored;
  socket_.close(ignored);
  idleTimer_.cancel();
  delayTimer_.cancel();
}

void Connection::Read() {
  // Checked only before a read, so one read holding many requests can push the queue past the
  // limit. WriteFront resumes reading after an answer has left.
  if (outbox_.size() >= kMaxQueuedAnswers) {
    reading_ = Reading::Paused;
    return;
  }
  reading_ = Reading::Waiting;
  socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](
                                                         const asio::error_code& ec, size_t bytes) {
    if (!self->Open()) return;
    if (ec) {
      // The peer closed or reset: nobody is left to read the answers.
      self->context_.manager->Stop(self);
      return;
    }
    self->lastActivity_ = Clock::now();
    self->reader_.Append(self->readBuffer_.data(), bytes);
    self->Process();
  });
}

void Connection::Process() {
  protocol::Request request;
  while (reading_ != Reading::Ended) {
    const protocol::ReadStatus status = reader_.Next(&request);
    if (status == protocol::ReadStatus::NeedMore) break;
    if (status == protocol::ReadStatus::Malformed) {
      reading_ = Reading::Ended;
      break;
    }
    // The request has already been taken from reader_, so it is dropped without reaching the
    // handler.
    if (!context_.faults->Answers()) continue;
    context_.catchUp();
    Response response = context_.handler->Handle(request, id_);
    if (response.disposition == Disposition::Silent) continue;
    outbox_.push_back({Clock::now() + context_.faults->ReplyDelay(), std::move(response.frame)});
    if (context_.faults->DropsAfter(++answered_)) reading_ = Reading::Ended;
  }
  Write();
  if (reading_ != Reading::Ended) Read();
}

void Connection::Write() {
  // Allows one write or delay at a time; overlapping async_write calls on one socket could mix
  // their bytes.
  if (writeChainRunning_) return;
  if (outbox_.empty()) {
    if (reading_ == Reading::Ended) context_.manager->Stop(shared_from_this());
    return;
  }
  writeChainRunning_ = true;
  if (outbox_.front().due <= Clock::now()) {
    WriteFront();
    return;
  }
  // Waits for the front answer alone; a later one that is due sooner stays behind it, which keeps
  // answers in request order.
  delayTimer_.expires_at(outbox_.front().due);
  delayTimer_.async_wait([self = shared_from_this()](const asio::error_code&) {
    if (self->Open()) self->WriteFront();
  });
}

void Connection::WriteFront() {
  // The buffer only points at the frame, so the answer must stay in outbox_ until the callback
  // pops it.
  asio::async_write(socket_, asio::buffer(outbox_.front().frame),
                    [self = shared_from_this()](const asio::error_code& ec, size_t) {
                      if (!self->Open()) return;
                      if (ec) {
                        self->context_.manager->Stop(self);
                        return;
                      }
                      self->outbox_.pop_front();
                      self->writeChainRunning_ = false;
                      if (self->reading_ == Reading::Paused) self->Read();
                      self->Write();
                    });
}

void Connection::ArmIdleTimer() {
  // Received bytes do not touch the timer. With a timeout of 30 s and bytes at second 20, it fires
  // at 30, finds 10 s idle and is set again for 50.
  idleTimer_.expires_at(lastActivity_ + context_.idleTimeout);
  idleTimer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || !self->Open()) return;
    if (Clock::now() - self->lastActivity_ >= self->context_.idleTimeout) {
      self->context_.manager->Stop(self);
    } else {
      self->ArmIdleTimer();
    }
  });
}

}  // namespace sim
