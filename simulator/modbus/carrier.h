// What carries a connection's bytes: a TCP socket, a serial port or a
// pseudo-terminal's master, behind one small interface so that one
// Connection serves them all.  Every member runs on the io thread; the
// handlers run there too.
#ifndef SONDEX_SIMULATOR_MODBUS_CARRIER_H_
#define SONDEX_SIMULATOR_MODBUS_CARRIER_H_

#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio.hpp>

namespace sim {

class Carrier {
 public:
  using Handler = std::function<void(const boost::system::error_code& ec, size_t bytes)>;
  virtual ~Carrier() = default;
  // Reads what is there (at least one byte) into buffer, which the caller
  // keeps alive until handler ran.
  virtual void ReadSome(boost::asio::mutable_buffer buffer, Handler handler) = 0;
  // Writes all of buffer, which the caller keeps alive until handler ran.
  virtual void Write(boost::asio::const_buffer buffer, Handler handler) = 0;
  // Cancels what is pending (its handlers then run with an error) and
  // closes; a second call does nothing.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual boost::asio::any_io_executor Executor() = 0;
};

// A Carrier over any Asio stream (tcp::socket, serial_port,
// posix::stream_descriptor), which it owns.
template <typename Stream>
class StreamCarrier : public Carrier {
 public:
  explicit StreamCarrier(Stream stream) : stream_(std::move(stream)) {}
  void ReadSome(boost::asio::mutable_buffer buffer, Handler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void Write(boost::asio::const_buffer buffer, Handler handler) override {
    boost::asio::async_write(stream_, buffer, std::move(handler));
  }
  void Close() override {
    boost::system::error_code ignored;
    stream_.close(ignored);
  }
  bool IsOpen() const override { return stream_.is_open(); }
  boost::asio::any_io_executor Executor() override { return stream_.get_executor(); }

 private:
  Stream stream_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_CARRIER_H_
