// A Modbus TCP client for tests that sends whatever bytes it is given and
// waits for answers with a deadline: raw enough to send broken frames, and
// it never blocks a test for good.  Boost.Asio, so the same code runs
// on Linux and under Wine.  Asio stays in the .cc: the tests that include
// this header compile without it.
#ifndef SONDEX_TESTS_INTEGRATION_RAW_MODBUS_CLIENT_H_
#define SONDEX_TESTS_INTEGRATION_RAW_MODBUS_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


namespace testsupport {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

// A read of count holding registers at start, whole frame.
Bytes ReadFrame(uint16_t transaction, uint8_t unit, uint16_t start, uint16_t count);
// A function-16 write, whole frame.
Bytes WriteFrame(uint16_t transaction, uint8_t unit, uint16_t start, const std::vector<uint16_t>& values);

class RawClient {
 public:
  RawClient();
  ~RawClient();
  // Returns false when the connection was refused or took over timeout.
  bool Connect(uint16_t port, Millis timeout = Millis(2000));
  bool Send(const Bytes& bytes);
  // Exactly size bytes within timeout; false on timeout, end of stream or error.
  bool Receive(size_t size, Bytes* bytes, Millis timeout = Millis(2000));
  // One whole answer frame (header and PDU) within timeout.
  bool ReceiveFrame(Bytes* frame, Millis timeout = Millis(2000));
  // Sends a read and returns its registers; false on any fault or exception.
  bool ReadRegisters(uint16_t transaction, uint8_t unit, uint16_t start, uint16_t count,
                     std::vector<uint16_t>* words, Millis timeout = Millis(2000));
  // True once the server closed the connection (end of stream or reset)
  // within timeout; bytes that arrive before that are discarded.
  bool ClosedByPeer(Millis timeout);
  // As ClosedByPeer, keeping the bytes in *received.
  bool ReceiveUntilClosed(Bytes* received, Millis timeout);

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace testsupport

#endif  // SONDEX_TESTS_INTEGRATION_RAW_MODBUS_CLIENT_H_
