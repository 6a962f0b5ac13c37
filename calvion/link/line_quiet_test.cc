// The link on a serial line as it ships, the serial carrier over a
// pseudo-terminal whose other side the test plays: the quiet the link waits
// for before a call is the line's own 3.5 characters, and R after a
// time-out, which throws a late answer away.  The rest of the link's rules
// are in link_rules_test.cc, over a scripted carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calvion/carrier/serial_bus.h"
#include "calvion/link/modbus_link.h"
#include "controller_protocol/register_map.h"
#include "controller_protocol/rtu_framing.h"

namespace calvion {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// R: with a read request's 73.3 ms on the wire at 1200 baud (8 x 11 bits),
// the read times out 273 ms after it was sent.
constexpr int kR = 200;
// 1200 baud 8E1, 11 bits a character: 3.5 characters are 38.5 bits,
// 38.5 / 1200 s = 32083.3 us, rounded up.
constexpr microseconds kSilenceAt1200(32084);
constexpr uint16_t kReadAt = 100;
constexpr uint16_t kStray = 0xDEAD;

// The device at the pseudo-terminal's controlling side: answers each read
// request after the delay its turn names (a negative one: never), its
// identity registers as the map wants and any other with 0x1000 + address,
// or kStray for an answer that comes after R.
class PtyDevice {
 public:
  explicit PtyDevice(std::vector<int> delaysMs) : delaysMs_(std::move(delaysMs)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[64];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    thread_ = std::thread([this] { Serve(); });
  }
  ~PtyDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  void Serve() {
    std::vector<uint8_t> heard;
    size_t turn = 0;
    while (!stop_) {
      pollfd entry{master_, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      heard.insert(heard.end(), buffer, buffer + n);
      // Every request here is a read: 8 bytes.
      while (heard.size() >= 8 && !stop_) {
        const auto reader = protocol::RtuFraming().newRequestReader();
        reader->Append(heard.data(), 8);
        heard.erase(heard.begin(), heard.begin() + 8);
        protocol::FramedRequest framed;
        if (reader->Next(&framed) != protocol::ReadStatus::Frame) continue;
        const int delay = turn < delaysMs_.size() ? delaysMs_[turn] : 0;
        ++turn;
        if (delay < 0) continue;
        std::this_thread::sleep_for(milliseconds(delay));
        const auto& read = std::get<protocol::ReadHoldingRegisters>(framed.request);
        protocol::RegistersRead registers;
        for (uint16_t i = 0; i < read.count; ++i) {
          const uint16_t address = static_cast<uint16_t>(read.address + i);
          registers.words.push_back(delay > kR                               ? kStray
                                    : address == protocol::kRegIdentity     ? protocol::kIdentityCode
                                    : address == protocol::kRegIdentity + 1 ? protocol::kMapVersion
                                                                            : 0x1000 + address);
        }
        const std::vector<uint8_t> answer = protocol::RtuFraming().encodeAnswer(framed, registers);
        if (write(master_, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
      }
    }
  }

  const std::vector<int> delaysMs_;
  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

long long UsSince(Clock::time_point start) {
  return std::chrono::duration_cast<microseconds>(Clock::now() - start).count();
}

TEST(LinkOnAPseudoTerminal, WaitsForThreeAndAHalfCharactersBeforeACallAndForROnceAnAnswerIsLate) {
  // The identity read, a read that times out (its answer comes 350 ms on,
  // within the next call's quiet wait of R), the next read.
  PtyDevice device({0, 350, 0});
  ASSERT_FALSE(device.Path().empty());
  ConnectionTarget target;
  target.transport.kind = TransportKind::RtuSerial;
  target.transport.serial = SerialLine{device.Path(), 1200, CharacterFormat{}};
  target.slaveId = 1;
  target.connectTimeoutMs = 1000;
  target.responseTimeoutMs = kR;
  ModbusLink link(target, NewSerialCarrier(std::make_shared<SerialBus>(target.transport.serial)),
                  DebugLog(LogLevel::Debug, "link"));
  const Outcome opened = link.Open();
  ASSERT_TRUE(opened.ok) << opened.reason;

  Clock::time_point start = Clock::now();
  ASSERT_TRUE(link.Ready().ok);
  const long long quiet = UsSince(start);
  EXPECT_GE(quiet, kSilenceAt1200.count());
  EXPECT_LT(quiet, kSilenceAt1200.count() + 500000) << "us";

  uint16_t word = 0;
  const Reply timedOut = link.Read(kReadAt, 1, &word);
  EXPECT_EQ(timedOut.what, "read 1 registers at 100: timed out");

  ::testing::internal::CaptureStderr();
  start = Clock::now();
  const Outcome ready = link.Ready();
  const long long quietAfterTimeOut = UsSince(start);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ready.ok) << ready.reason;
  EXPECT_GE(quietAfterTimeOut, 200000) << "R of quiet after a time-out";
  EXPECT_NE(log.find("[calvion] link 7 unasked-for bytes discarded before the call"), std::string::npos)
      << log;
  const Reply next = link.Read(kReadAt, 1, &word);
  EXPECT_TRUE(next.Ok()) << next.what;
  EXPECT_EQ(word, 0x1000 + kReadAt) << "the late answer was taken";
}

}  // namespace
}  // namespace calvion
