#include "simulator/modbus/connection.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "controller_protocol/register_map.h"
#include "simulator/modbus/connection_manager.h"
#include "simulator/net/listener.h"

namespace sim {
namespace {

// A client that sends requests faster than it reads answers is not read
// from while this many answers wait, so it cannot grow the server's memory.
constexpr size_t kMaxQueuedAnswers = 64;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string PeerOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "?";
  return HostPort(peer);
}

// "read 31 @ 0 unit 1": the function, the count in words, the first
// address and the unit.
std::string Describe(const protocol::FramedRequest& framed) {
  const std::string unit = " unit " + std::to_string(framed.unitId);
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, protocol::ReadHoldingRegisters>) {
          return "read " + std::to_string(r.count) + " @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::WriteSingleRegister>) {
          return "write 1 @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::WriteMultipleRegisters>) {
          return "write " + std::to_string(r.values.size()) + " @ " + std::to_string(r.address) + unit;
        } else if constexpr (std::is_same_v<R, protocol::BadCount>) {
          const char* verb = r.function == protocol::kFnReadHoldingRegisters ? "read " : "write ";
          return verb + std::to_string(r.count) + " @ " + std::to_string(r.address) + unit;
        } else {
          return "function " + std::to_string(r.function) + unit;
        }
      },
      framed.request);
}

}  // namespace

Connection::Connection(boost::asio::ip::tcp::socket socket, ConnectionId id, const Context& context)
    : socket_(std::move(socket)),
      id_(id),
      context_(context),
      idleTimer_(socket_.get_executor()),
      delayTimer_(socket_.get_executor()) {
  client_.peer = PeerOf(socket_);
}

void Connection::Start() {
  Read();
  ArmIdleTimer();
}

void Connection::Stop() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  idleTimer_.cancel();
  delayTimer_.cancel();
}

void Connection::Read() {
  if (outbox_.size() >= kMaxQueuedAnswers) {
    reading_ = Reading::Paused;
    return;
  }
  reading_ = Reading::Waiting;
  socket_.async_read_some(boost::asio::buffer(readBuffer_), [self = shared_from_this()](
                                                         const boost::system::error_code& ec, size_t bytes) {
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
  protocol::FramedRequest request;
  while (reading_ != Reading::Ended) {
    const protocol::ReadStatus status = reader_.Next(&request);
    if (status == protocol::ReadStatus::NeedMore) break;
    if (status == protocol::ReadStatus::Malformed) {
      reading_ = Reading::Ended;
      break;
    }
    // The plant first: catching up brings the faults switched meanwhile.
    context_.catchUp();
    if (!context_.faults->Answers()) {
      Note(request, std::nullopt);
      continue;
    }
    const ServiceResult result = context_.handler->Handle(request.unitId, request.request, id_);
    Note(request, result);
    if (!result) continue;
    outbox_.push_back({Clock::now() + context_.faults->ReplyDelay(), request.unitId,
                       protocol::EncodeMbapAnswer(request, *result)});
    if (context_.faults->DropsAfter(++answered_)) reading_ = Reading::Ended;
  }
  Write();
  if (reading_ != Reading::Ended) Read();
}

void Connection::Write() {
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
  delayTimer_.expires_at(outbox_.front().due);
  delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
    if (self->Open()) self->WriteFront();
  });
}

void Connection::WriteFront() {
  boost::asio::async_write(socket_, boost::asio::buffer(outbox_.front().frame),
                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                      if (!self->Open()) return;
                      if (ec) {
                        self->context_.manager->Stop(self);
                        return;
                      }
                      if (self->context_.feed != nullptr) {
                        const Outgoing& sent = self->outbox_.front();
                        self->Log(panel::FrameDirection::Answer, sent.unit, sent.frame.data(),
                                  sent.frame.size(), WallMs());
                      }
                      self->outbox_.pop_front();
                      self->writeChainRunning_ = false;
                      if (self->reading_ == Reading::Paused) self->Read();
                      self->Write();
                    });
}

void Connection::Note(const protocol::FramedRequest& request, const ServiceResult& result) {
  const int64_t now = WallMs();
  ++client_.requests;
  if (result && std::holds_alternative<protocol::ExceptionAnswer>(*result)) ++client_.exceptions;
  client_.lastRequest = Describe(request);
  client_.lastRequestMs = now;
  if (context_.feed == nullptr) return;
  Log(panel::FrameDirection::Request, request.unitId, reader_.LastFrame().data(), reader_.LastFrame().size(),
      now);
}

void Connection::Log(panel::FrameDirection direction, int unit, const uint8_t* bytes, size_t size,
                     int64_t timeMs) {
  panel::FrameRecord record;
  record.timeMs = timeMs;
  record.direction = direction;
  record.peer = client_.peer;
  record.unit = unit;
  record.hex.reserve(size * 3);
  char digits[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
    record.hex += digits;
  }
  context_.feed->RecordFrame(std::move(record));
}

void Connection::ArmIdleTimer() {
  idleTimer_.expires_at(lastActivity_ + context_.idleTimeout);
  idleTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->Open()) return;
    if (Clock::now() - self->lastActivity_ >= self->context_.idleTimeout) {
      self->context_.manager->Stop(self);
    } else {
      self->ArmIdleTimer();
    }
  });
}

}  // namespace sim
