// How an RTU slave cuts what it hears into request frames: by silence
// alone.  Bytes with less than the line's silent interval (SilentInterval:
// 3.5 characters, 1750 us above 19200 baud) between them are one frame,
// whatever their function code says about its length; the frame ends when
// the line stays quiet that long, and only then is it checked.  Two
// requests sent back to back, or a request with a stray byte behind it, are
// one frame whose CRC fails; a request split by a silence is two fragments,
// each a bad frame.  A shorter pause inside a frame keeps it one frame.
//
// Every time here is when bytes arrived, as the caller stamped them (the
// moment the read that brought them completed), never when the caller got
// round to asking: a late wake-up moves no boundary.  Plain object of one
// thread, no clock of its own.
#ifndef SONDEX_SIMULATOR_MODBUS_LINE_FRAME_ASSEMBLER_H_
#define SONDEX_SIMULATOR_MODBUS_LINE_FRAME_ASSEMBLER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "controller_protocol/framing.h"
#include "controller_protocol/serial_line.h"

namespace sim {

class LineFrameAssembler {
 public:
  using Clock = std::chrono::steady_clock;

  // How the bytes of one read reached the caller.
  enum class Arrival {
    // As the client wrote them, with no line in between (a pty, TCP): the
    // read's time is the time of all its bytes.
    AsWritten,
    // Off a real line (a serial device): they crossed it one character
    // after another, the last just before the read completed, so the first
    // began WireTime(bytes) before it.
    OffTheLine,
  };

  LineFrameAssembler(const protocol::SerialLine& line, Arrival arrival);

  // size bytes (at least one) whose read completed at `at`; `at` never goes
  // back.  A silence before them closes the frame held so far.
  void Append(const uint8_t* data, size_t size, Clock::time_point at);
  // When the bytes held become a frame unless more come: the last read's
  // time plus the silent interval.  Clock::time_point::max() when nothing
  // is held.
  Clock::time_point QuietAt() const;
  // The next frame the silences closed, as of `now` (a frame held since
  // QuietAt() <= now is closed too): Frame with *request set, Dropped (a
  // bad CRC, too few bytes, more than 256, a PDU that decodes to nothing),
  // or NeedMore.  Call it until NeedMore after each Append and each time
  // QuietAt() passed.
  protocol::ReadStatus Next(Clock::time_point now, protocol::FramedRequest* request);
  // Of what Next returned last as a Frame or Dropped: its bytes (at most
  // 256 of them), why they were dropped ("" for a frame), and when its last
  // byte arrived.  Valid until the next call of Next.
  const std::vector<uint8_t>& LastFrame() const { return last_.bytes; }
  const std::string& DropReason() const { return reason_; }
  Clock::time_point LastByteAt() const { return last_.lastByteAt; }

 private:
  struct Held {
    std::vector<uint8_t> bytes;  // the first kMaxRtuFrameBytes of them
    size_t count = 0;            // all of them
    Clock::time_point lastByteAt{};
  };

  void Close();

  const protocol::SerialLine line_;
  const Arrival arrival_;
  const std::chrono::microseconds silence_;
  Held held_;
  std::deque<Held> closed_;
  Held last_;
  std::string reason_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MODBUS_LINE_FRAME_ASSEMBLER_H_
