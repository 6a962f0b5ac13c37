/*
 * Builds Modbus TCP frames byte by byte and exchanges them over a loopback socket. Connecting and
 * receiving start an asynchronous operation and run the client's own io_context on the calling
 * thread until it completes or time runs out; an operation that is late is abandoned and drained
 * before the call returns. Sending is a plain blocking write. Register reads are layered on top:
 * build a frame, send it, receive one frame, check it and decode the words.
 */
#include "tests/integration/raw_modbus_client.h"

#include <cstdlib>

#include <boost/asio.hpp>

namespace testsupport {
namespace {

void Put16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// The length field counts the unit byte and the PDU, hence the added 1. A read has a 5-byte PDU,
// so its length is 6 and the whole frame 12 bytes.
Bytes Frame(uint16_t transaction, uint8_t unit, const Bytes& pdu) {
  Bytes frame;
  Put16(&frame, transaction);
  Put16(&frame, 0);
  Put16(&frame, static_cast<uint16_t>(pdu.size() + 1));
  frame.push_back(unit);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// Runs io until the operation under way sets done, at most for timeout.
// When time runs out, abandon cancels the operation and it is run to its
// end, so that nothing it touches (a buffer, done itself) is used after
// this returns.
template <typename Abandon>
bool RunUntilDone(boost::asio::io_context& io, const bool& done, Millis timeout, Abandon abandon) {
  // An io_context that has run out of work stays stopped, and would return at once without this
  // restart.
  io.restart();
  io.run_for(timeout);
  if (done) return true;
  abandon();
  io.restart();
  io.run();
  return false;
}

}  // namespace

Bytes ReadFrame(uint16_t transaction, uint8_t unit, uint16_t start, uint16_t count) {
  Bytes pdu = {3};
  Put16(&pdu, start);
  Put16(&pdu, count);
  return Frame(transaction, unit, pdu);
}

Bytes WriteFrame(uint16_t transaction, uint8_t unit, uint16_t start, const std::vector<uint16_t>& values) {
  Bytes pdu = {16};
  Put16(&pdu, start);
  Put16(&pdu, static_cast<uint16_t>(values.size()));
  // The byte count, two for each register: 3 values give 6.
  pdu.push_back(static_cast<uint8_t>(2 * values.size()));
  for (uint16_t value : values) Put16(&pdu, value);
  return Frame(transaction, unit, pdu);
}

// The socket is built on io and must be destroyed before it, so io is declared first.
struct RawClient::Socket {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
};

RawClient::RawClient() : socket_(std::make_unique<Socket>()) {}
// Defaulted here because unique_ptr needs the complete Socket type to delete it.
RawClient::~RawClient() = default;

bool RawClient::Connect(uint16_t port, Millis timeout) {
  bool done = false;
  boost::system::error_code result = boost::asio::error::timed_out;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
  socket_->socket.async_connect(server, [&](const boost::system::error_code& ec) {
    done = true;
    result = ec;
  });
  // A late connect closes the socket, whereas a late Receive only cancels and leaves the
  // connection open.
  if (!RunUntilDone(socket_->io, done, timeout, [this] {
        boost::system::error_code ignored;
        socket_->socket.close(ignored);
      })) {
    return false;
  }
  return !result;
}

bool RawClient::Send(const Bytes& bytes) {
  boost::system::error_code ec;
  boost::asio::write(socket_->socket, boost::asio::buffer(bytes), ec);
  return !ec;
}

bool RawClient::Receive(size_t size, Bytes* bytes, Millis timeout) {
  // Sized beforehand because async_read completes only when the whole buffer is full or an error
  // occurs.
  bytes->assign(size, 0);
  bool done = false;
  boost::system::error_code result;
  boost::asio::async_read(socket_->socket, boost::asio::buffer(*bytes), [&](const boost::system::error_code& ec, size_t) {
    done = true;
    result = ec;
  });
  if (!RunUntilDone(socket_->io, done, timeout, [this] {
        boost::system::error_code ignored;
        socket_->socket.cancel(ignored);
      })) {
    return false;
  }
  return !result;
}

bool RawClient::ReceiveFrame(Bytes* frame, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes header;
  if (!Receive(7, &header, timeout)) return false;
  const uint16_t length = Get16(&header[4]);
  // The length must cover at least the unit and a function code, which lets callers read frame[7].
  if (length < 2) return false;
  Bytes rest;
  const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
  // The unit byte came with the header, so one byte less remains. At least 1 ms is allowed, so
  // that bytes already received can still be picked up at the deadline.
  if (!Receive(length - 1u, &rest, std::max(left, Millis(1)))) return false;
  *frame = header;
  frame->insert(frame->end(), rest.begin(), rest.end());
  return true;
}

bool RawClient::ReadRegisters(uint16_t transaction, uint8_t unit, uint16_t start, uint16_t count,
                              std::vector<uint16_t>* words, Millis timeout) {
  Bytes frame;
  if (!Send(ReadFrame(transaction, unit, start, count)) || !ReceiveFrame(&frame, timeout)) return false;
  // Nine bytes precede the registers: the 7-byte header, the function code and the byte count. Two
  // registers therefore make 13 bytes. An exception answer fails on its function code, which is
  // not 3.
  if (Get16(&frame[0]) != transaction || frame[7] != 3 || frame.size() != 9u + 2 * count) return false;
  words->clear();
  for (size_t i = 9; i + 1 < frame.size(); i += 2) words->push_back(Get16(&frame[i]));
  return true;
}

bool RawClient::ClosedByPeer(Millis timeout) {
  Bytes discarded;
  return ReceiveUntilClosed(&discarded, timeout);
}

bool RawClient::ReceiveUntilClosed(Bytes* received, Millis timeout) {
  received->clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed for each chunk, so a server that keeps sending cannot stretch the total timeout.
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    uint8_t chunk[512];
    bool done = false;
    boost::system::error_code result;
    size_t got = 0;
    socket_->socket.async_read_some(boost::asio::buffer(chunk), [&](const boost::system::error_code& ec, size_t bytes) {
      done = true;
      result = ec;
      got = bytes;
    });
    socket_->io.restart();
    socket_->io.run_for(left);
    if (!done) {
      boost::system::error_code ignored;
      socket_->socket.cancel(ignored);
      socket_->io.restart();
      // Lets the cancelled handler run now, while the locals it writes to still exist.
      socket_->io.run();
      return false;
    }
    received->insert(received->end(), chunk, chunk + got);
    // Any error counts as closed, a reset as well as end of stream.
    if (result) return true;
  }
}

}  // namespace testsupport
