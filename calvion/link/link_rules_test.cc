// The link's rules (modbus_link.h) as one table: each row a way the device
// at the far end answers wrongly, late or not at all, run over each
// transport's framing and carrier kind (MBAP over TCP, RTU over TCP, RTU on
// a serial line) against a scripted carrier (scripted_carrier.h).  A row
// says what the call returns and why, how long it may take, what became of
// the carrier, and that the next call, made as the link's owner makes it
// (Ready, then a read), gets the proper answer and never a stray one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "calvion/link/modbus_link.h"
#include "calvion/link/scripted_carrier.h"
#include "controller_protocol/crc16.h"
#include "controller_protocol/register_map.h"
#include "controller_protocol/transport.h"

namespace calvion {
namespace {

using Bytes = std::vector<uint8_t>;
using Real = std::chrono::steady_clock;
using Status = Reply::Status;
using std::chrono::milliseconds;

// The response time-out R.  The carrier skips its waits, so a row's length
// is what real waits would take, and R can be as long as a real one.
constexpr int kR = 100;
// R as the quiet gap a line is asked for after a time-out, in us.
constexpr microseconds kQuietAfterTimeOut(100000);
// The line's silent interval, 3.5 characters at 9600 baud 8E1 (11 bits a
// character): 38.5 bits / 9600 baud = 4010.4 us, rounded up.
constexpr microseconds kLineSilence(4011);
const protocol::SerialLine kLine{"/dev/scripted", 9600, protocol::CharacterFormat{}};

constexpr uint8_t kUnit = 1;
constexpr uint16_t kReadAt = 100;   // a read of one register here
constexpr uint16_t kWriteAt = 200;  // a write of two here
const uint16_t kWritten[2] = {0x1111, 0x2222};
// What the device's registers hold outside the identity: 0x1000 + address.
constexpr uint16_t kReadValue = 0x1000 + kReadAt;
// What an answer that is nobody's carries: a read that took it would show it.
constexpr uint16_t kStray = 0xDEAD;
// How long the device takes to answer a request it heard: a late answer
// to one request arrives while the next waits for its own.
constexpr milliseconds kTurnaround(10);
// How far past R a late answer comes: within the next request's wait.
constexpr milliseconds kLateBy(5);

// ---------------------------------------------------------------------------
// The three ways, each a bit of a row's mask.

constexpr unsigned kMbap = 1, kRtuTcp = 2, kRtuLine = 4;
constexpr unsigned kStreams = kMbap | kRtuTcp, kRtu = kRtuTcp | kRtuLine, kAll = 7;

struct Way {
  const char* name;
  unsigned bit;
  TransportKind transport;
  CarrierKind carrier;
  // The row's request as it must leave, written out by hand (the CRCs
  // computed apart from this code); MBAP's is the link's second
  // transaction, after Open's identity read.
  Bytes readFrame;
  Bytes writeFrame;
};

const Way kWays[] = {
    {"MbapOverTcp", kMbap, TransportKind::ModbusTcp, CarrierKind::Stream,
     {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x64, 0x00, 0x01},
     {0x00, 0x02, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00, 0xC8, 0x00, 0x02, 0x04, 0x11, 0x11, 0x22,
      0x22}},
    {"RtuOverTcp", kRtuTcp, TransportKind::RtuOverTcp, CarrierKind::Stream,
     {0x01, 0x03, 0x00, 0x64, 0x00, 0x01, 0xC5, 0xD5},
     {0x01, 0x10, 0x00, 0xC8, 0x00, 0x02, 0x04, 0x11, 0x11, 0x22, 0x22, 0x33, 0xD9}},
    {"RtuOnLine", kRtuLine, TransportKind::RtuSerial, CarrierKind::Line,
     {0x01, 0x03, 0x00, 0x64, 0x00, 0x01, 0xC5, 0xD5},
     {0x01, 0x10, 0x00, 0xC8, 0x00, 0x02, 0x04, 0x11, 0x11, 0x22, 0x22, 0x33, 0xD9}},
};

// ---------------------------------------------------------------------------
// The device: a proper controller but for the one request a row's fault
// falls on.  It answers kTurnaround after it heard the request; a piece's
// time below counts from then.

enum class Fault {
  None,
  Exception,         // exception 4
  WrongUnit,         // unit 7
  WrongTransaction,  // the next transaction's number
  ProtocolId,        // 1
  LengthOutOfRange,  // MBAP length 0
  LengthDisagrees,   // MBAP length 10 more, 10 bytes behind
  BadCrc,            // the CRC's high byte flipped
  WrongFunction,     // 4 for 3
  WrongByteCount,    // 4 for one register
  EchoAddress,       // a write's echo one address higher
  EchoCount,         // a write's echo one register more
  CutShort,          // the answer's first 3 bytes, then nothing
  JustWithinR,       // the whole answer 5 ms before R runs out
  TrickleWithinR,    // 1-byte pieces spread over R/2
  TrickleBeyondR,    // 1-byte pieces 0.35 R apart
  NoiseFirst,        // 00 FF 13, then the answer
  Twice,             // the answer twice, in one piece
  Silence,
  Late,               // a stray-valued answer kLateBy past R
  HangUpAfterRequest,  // 5 ms after it
  HangUpMidAnswer,     // after the answer's first 3 bytes
  // Before the request, not the device's answer to it:
  UnaskedWaiting,  // an answer to the coming read, stray-valued, waits
  HangUpBefore,    // the peer closed, the line hung up
  Chatter,         // a byte every 2 ms for 1.5 R (a line)
};

// The PDU's byte at changed to value, the CRC (RTU) made to fit again.
Bytes Patched(const protocol::Framing& framing, Bytes frame, size_t at, uint8_t value) {
  frame[framing.headerBytes + at] = value;
  if (framing.trailerBytes == protocol::kCrc16Bytes) {
    frame.resize(frame.size() - protocol::kCrc16Bytes);
    protocol::AppendCrc16(&frame);
  }
  return frame;
}

protocol::Answer ProperAnswer(const protocol::Request& request) {
  if (const auto* read = std::get_if<protocol::ReadHoldingRegisters>(&request)) {
    protocol::RegistersRead registers;
    for (uint16_t i = 0; i < read->count; ++i) {
      const uint16_t address = static_cast<uint16_t>(read->address + i);
      registers.words.push_back(address == protocol::kRegIdentity       ? protocol::kIdentityCode
                                : address == protocol::kRegIdentity + 1 ? protocol::kMapVersion
                                                                        : 0x1000 + address);
    }
    return registers;
  }
  const auto& write = std::get<protocol::WriteMultipleRegisters>(request);
  return protocol::MultipleRegistersWritten{write.address, static_cast<uint16_t>(write.values.size())};
}

// frame in 1-byte pieces, apart from each other, the first apart from now.
std::vector<Piece> Trickled(const Bytes& frame, microseconds apart) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < frame.size(); ++i) {
    pieces.push_back({{frame[i]}, apart * static_cast<int>(i + 1)});
  }
  return pieces;
}

DevicePlan Misbehave(const protocol::Framing& framing, Fault fault, protocol::FramedRequest framed) {
  const Bytes proper = framing.encodeAnswer(framed, ProperAnswer(framed.request));
  const auto now = [](Bytes bytes) { return DevicePlan{{{std::move(bytes), microseconds(0)}}}; };
  switch (fault) {
    case Fault::Exception:
      return now(framing.encodeAnswer(
          framed, protocol::ExceptionAnswer{protocol::FunctionOf(framed.request), 4}));
    case Fault::WrongUnit:
      framed.unitId = static_cast<uint8_t>(framed.unitId + 6);
      return now(framing.encodeAnswer(framed, ProperAnswer(framed.request)));
    case Fault::WrongTransaction:
      ++framed.transactionId;
      return now(framing.encodeAnswer(framed, ProperAnswer(framed.request)));
    case Fault::ProtocolId: {
      Bytes frame = proper;
      frame[3] = 1;
      return now(frame);
    }
    case Fault::LengthOutOfRange: {
      Bytes frame = proper;
      frame[4] = frame[5] = 0;
      return now(frame);
    }
    case Fault::LengthDisagrees: {
      Bytes frame = proper;
      frame[5] = static_cast<uint8_t>(frame[5] + 10);
      frame.insert(frame.end(), 10, 0x5A);
      return now(frame);
    }
    case Fault::BadCrc: {
      Bytes frame = proper;
      frame.back() ^= 0x5A;
      return now(frame);
    }
    case Fault::WrongFunction: return now(Patched(framing, proper, 0, 4));
    case Fault::WrongByteCount: return now(Patched(framing, proper, 1, 4));
    case Fault::EchoAddress:
      return now(Patched(framing, proper, 2, static_cast<uint8_t>(proper[framing.headerBytes + 2] + 1)));
    case Fault::EchoCount:
      return now(Patched(framing, proper, 4, static_cast<uint8_t>(proper[framing.headerBytes + 4] + 1)));
    case Fault::CutShort: return now(Bytes(proper.begin(), proper.begin() + 3));
    case Fault::JustWithinR:
      return DevicePlan{{{proper, milliseconds(kR - 5) - kTurnaround}}};
    case Fault::TrickleWithinR:
      return DevicePlan{
          Trickled(proper, microseconds(milliseconds(kR / 2)) / static_cast<int>(proper.size()))};
    case Fault::TrickleBeyondR: return DevicePlan{Trickled(proper, milliseconds(kR * 35 / 100))};
    case Fault::NoiseFirst: {
      Bytes frame = {0x00, 0xFF, 0x13};
      frame.insert(frame.end(), proper.begin(), proper.end());
      return now(frame);
    }
    case Fault::Twice: {
      Bytes frame = proper;
      frame.insert(frame.end(), proper.begin(), proper.end());
      return now(frame);
    }
    case Fault::Silence: return DevicePlan{};
    case Fault::Late:
      return DevicePlan{{{framing.encodeAnswer(framed, protocol::RegistersRead{{kStray}}),
                          milliseconds(kR) + kLateBy - kTurnaround}}};
    case Fault::HangUpAfterRequest: return DevicePlan{{}, true, milliseconds(5)};
    case Fault::HangUpMidAnswer:
      return DevicePlan{{{Bytes(proper.begin(), proper.begin() + 3), microseconds(0)}}, true,
                        milliseconds(5)};
    default: return now(proper);
  }
}

// The device for framing: the faultAt-th request (from 0) meets fault.
Device Controller(const protocol::Framing& framing, Fault fault, size_t faultAt) {
  return [&framing, fault, faultAt](size_t index, const Bytes& request) {
    const auto reader = framing.newRequestReader();
    reader->Append(request.data(), request.size());
    reader->LineQuiet();
    protocol::FramedRequest framed;
    if (reader->Next(&framed) != protocol::ReadStatus::Frame) {
      ADD_FAILURE() << "the device cannot read request " << index;
      return DevicePlan{};
    }
    DevicePlan plan = Misbehave(framing, index == faultAt ? fault : Fault::None, framed);
    for (Piece& piece : plan.pieces) piece.at += kTurnaround;
    plan.hangUpAt += kTurnaround;
    return plan;
  };
}

// ---------------------------------------------------------------------------
// The table.

enum class Call { Read, Write };
// Where something holds: on neither carrier kind, on a Stream only, on both.
enum class On { Neither, Stream, Both };

struct Span {
  int minMs;
  int maxMs;
};
// A call that ends at a bad or proper answer, well before its deadline.
constexpr Span kPrompt{0, kR * 3 / 4};
// A call that ends at R (on a line with its silent interval and the
// request's wire time before it); the rest is room for a loaded machine.
constexpr Span kTimeOut{kR, kR + 60};

constexpr int kSomeDiscarded = -1;

struct Row {
  const char* name;
  unsigned ways;
  Fault fault;
  Call call;
  Status status;
  bool timedOut;
  // Reply::what after the call's own words ("read 1 registers at 100: ").
  const char* reason;
  Span took;
  bool sent;     // the request left, once; else the link refused before it
  On closed;     // the carrier is closed after the call
  On reopened;   // the next call's Ready opens it anew
  // On a line, the bytes the next call's quiet wait throws away: the rest
  // of a bad answer (the link stopped reading at the byte that made it
  // bad), or a late one.
  int lineDiscards;
  // On a line, the next call's Ready refusal ("" for none); the call after
  // it then succeeds.
  const char* lineNextRefused;
};

// clang-format off
const Row kRows[] = {
  // name, ways, fault, call;
  //   status, timedOut, reason;
  //   took, sent, closed, reopened, lineDiscards, lineNextRefused
  {"ProperAnswer", kAll, Fault::None, Call::Read,
   Status::Ok, false, "",
   kPrompt, true, On::Neither, On::Neither, 0, ""},
  {"ExceptionAnswer", kAll, Fault::Exception, Call::Read,
   Status::Exception, false, "exception 4",
   kPrompt, true, On::Neither, On::Neither, 0, ""},
  {"WrongUnit", kAll, Fault::WrongUnit, Call::Read,
   Status::Failed, false, "answer for unit 7, asked unit 1",
   kPrompt, true, On::Stream, On::Stream, 5, ""},
  {"WrongTransaction", kMbap, Fault::WrongTransaction, Call::Read,
   Status::Failed, false, "answer for transaction 3, asked transaction 2",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  {"ProtocolIdNotZero", kMbap, Fault::ProtocolId, Call::Read,
   Status::Failed, false, "protocol id 1, not 0",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  {"MbapLengthOutOfRange", kMbap, Fault::LengthOutOfRange, Call::Read,
   Status::Failed, false, "MBAP length 0, outside 2..254",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  {"MbapLengthDisagrees", kMbap, Fault::LengthDisagrees, Call::Read,
   Status::Failed, false, "MBAP length 15, this answer takes 5",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  // 01 03 02 10 64 has the CRC B4 6F (low byte first); its high byte ^ 5A is 35.
  {"BadCrc", kRtu, Fault::BadCrc, Call::Read,
   Status::Failed, false, "bad CRC: received B4 35, computed B4 6F",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  {"WrongFunction", kAll, Fault::WrongFunction, Call::Read,
   Status::Failed, false, "answer with function 4, asked function 3",
   kPrompt, true, On::Stream, On::Stream, 5, ""},
  {"WrongByteCount", kAll, Fault::WrongByteCount, Call::Read,
   Status::Failed, false, "byte count 4, asked 1 registers",
   kPrompt, true, On::Stream, On::Stream, 4, ""},
  {"WriteEchoWrongAddress", kAll, Fault::EchoAddress, Call::Write,
   Status::Failed, false, "write answer for address 201, asked address 200",
   kPrompt, true, On::Stream, On::Stream, 2, ""},
  {"WriteEchoWrongCount", kAll, Fault::EchoCount, Call::Write,
   Status::Failed, false, "write answer for 3 registers, sent 2",
   kPrompt, true, On::Stream, On::Stream, 2, ""},
  {"AnswerCutShort", kAll, Fault::CutShort, Call::Read,
   Status::Failed, true, "timed out after 3 bytes of the answer",
   kTimeOut, true, On::Stream, On::Stream, 0, ""},
  // R counts from the request sent: on a line, once it left the wire.
  {"AnswerJustWithinR", kAll, Fault::JustWithinR, Call::Read,
   Status::Ok, false, "",
   {kR - 5, kR + 60}, true, On::Neither, On::Neither, 0, ""},
  {"TrickleWithinR", kAll, Fault::TrickleWithinR, Call::Read,
   Status::Ok, false, "",
   {kR / 2, kR}, true, On::Neither, On::Neither, 0, ""},
  // The rest trickles on into the next call's quiet wait on a line, which
  // ends R past its gap of R with the line still busy.
  {"TrickleBeyondR", kAll, Fault::TrickleBeyondR, Call::Read,
   Status::Failed, true, "timed out after 2 bytes of the answer",
   kTimeOut, true, On::Stream, On::Stream, 5, "the line did not fall quiet for 100000 us"},
  {"NoiseFirstMbap", kMbap, Fault::NoiseFirst, Call::Read,
   Status::Failed, false, "answer for transaction 255, asked transaction 2",
   kPrompt, true, On::Stream, On::Stream, 0, ""},
  {"NoiseFirstRtu", kRtu, Fault::NoiseFirst, Call::Read,
   Status::Failed, false, "answer for unit 0, asked unit 1",
   kPrompt, true, On::Stream, On::Stream, 8, ""},
  // Not one byte beyond the answer is read; the copy fails the next call's
  // look on a connection (reopened) and is thrown away on a line.
  {"AnswerTwice", kAll, Fault::Twice, Call::Read,
   Status::Ok, false, "",
   kPrompt, true, On::Neither, On::Stream, 7, ""},
  {"Silence", kAll, Fault::Silence, Call::Read,
   Status::Failed, true, "timed out",
   kTimeOut, true, On::Stream, On::Stream, 0, ""},
  {"SilenceToAWrite", kAll, Fault::Silence, Call::Write,
   Status::Failed, true, "timed out",
   kTimeOut, true, On::Stream, On::Stream, 0, ""},
  // The late answer would pass for the next read's: a connection was closed
  // under it, a line's next quiet wait of R throws it away.
  {"LateAnswer", kAll, Fault::Late, Call::Read,
   Status::Failed, true, "timed out",
   kTimeOut, true, On::Stream, On::Stream, 7, ""},
  {"PeerClosesAfterRequest", kStreams, Fault::HangUpAfterRequest, Call::Read,
   Status::Failed, false, "connection closed by the peer",
   kPrompt, true, On::Both, On::Both, 0, ""},
  {"LineHangsUpAfterRequest", kRtuLine, Fault::HangUpAfterRequest, Call::Read,
   Status::Failed, false, "the line hung up",
   kPrompt, true, On::Both, On::Both, 0, ""},
  {"PeerClosesMidAnswer", kStreams, Fault::HangUpMidAnswer, Call::Read,
   Status::Failed, false, "connection closed by the peer after 3 bytes of the answer",
   kPrompt, true, On::Both, On::Both, 0, ""},
  {"LineHangsUpMidAnswer", kRtuLine, Fault::HangUpMidAnswer, Call::Read,
   Status::Failed, false, "the line hung up after 3 bytes of the answer",
   kPrompt, true, On::Both, On::Both, 0, ""},
  {"UnaskedBytesWaiting", kAll, Fault::UnaskedWaiting, Call::Read,
   Status::Failed, false, "unasked-for bytes waiting before the request",
   kPrompt, false, On::Stream, On::Stream, 0, ""},
  {"PeerClosedBeforeRequest", kStreams, Fault::HangUpBefore, Call::Read,
   Status::Failed, false, "connection dropped by the peer",
   kPrompt, false, On::Both, On::Both, 0, ""},
  {"LineHungUpBeforeRequest", kRtuLine, Fault::HangUpBefore, Call::Read,
   Status::Failed, false, "the line hung up",
   kPrompt, false, On::Both, On::Both, 0, ""},
  // The quiet wait before the request ends R past its gap of 4011 us.
  {"LineNeverQuiet", kRtuLine, Fault::Chatter, Call::Read,
   Status::Failed, true, "the line did not fall quiet for 4011 us",
   kTimeOut, false, On::Neither, On::Neither, kSomeDiscarded, ""},
};
// clang-format on

struct Case {
  const Row* row;
  const Way* way;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.row->name << " over " << c.way->name; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    for (const Way& way : kWays) {
      if (row.ways & way.bit) cases.push_back({&row, &way});
    }
  }
  return cases;
}

std::string Name(Status status) {
  return status == Status::Ok ? "Ok" : status == Status::Exception ? "Exception" : "Failed";
}

bool Holds(On on, const Way& way) {
  return on == On::Both || (on == On::Stream && way.carrier == CarrierKind::Stream);
}

ConnectionTarget Target(const Way& way, int responseMs) {
  ConnectionTarget target;
  target.transport.kind = way.transport;
  target.transport.host = "127.0.0.1";
  target.transport.port = 1502;
  target.transport.serial = kLine;
  target.slaveId = kUnit;
  target.connectTimeoutMs = 100;
  target.responseTimeoutMs = responseMs;
  return target;
}

long long MsBetween(ScriptedCarrier::Clock::time_point from, ScriptedCarrier::Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// A link over a scripted carrier; the link owns the carrier.
struct Rig {
  Rig(const Way& way, Fault fault, size_t faultAt, int responseMs = kR, DebugLog log = DebugLog(),
      LinkTuning tuning = LinkTuning())
      : Rig(way, Controller(protocol::FramingOf(way.transport), fault, faultAt), responseMs,
            std::move(log), tuning) {}
  Rig(const Way& way, Device device, int responseMs, DebugLog log, LinkTuning tuning)
      : carrier(new ScriptedCarrier(way.carrier, kLine, std::move(device))),
        link(Target(way, responseMs), std::unique_ptr<Carrier>(carrier), std::move(log), tuning) {}
  ~Rig() { EXPECT_EQ(carrier->CallsOutsideTurn(), 0) << "a carrier call outside the link's turn"; }

  ScriptedCarrier* carrier;
  ModbusLink link;
};

class LinkRules : public ::testing::TestWithParam<Case> {};

TEST_P(LinkRules, EndsForItsReasonInTimeAndTheNextCallGetsTheProperAnswer) {
  const Row& row = *GetParam().row;
  const Way& way = *GetParam().way;
  const protocol::Framing& framing = protocol::FramingOf(way.transport);
  const bool line = way.carrier == CarrierKind::Line;
  // Request 0 is Open's identity read; request 1 the row's.
  Rig rig(way, row.fault, 1);
  ScriptedCarrier& carrier = *rig.carrier;
  ModbusLink& link = rig.link;
  const Outcome opened = link.Open();
  ASSERT_TRUE(opened.ok) << opened.reason;

  switch (row.fault) {
    case Fault::UnaskedWaiting:
      carrier.Arrive(framing.encodeAnswer(
          protocol::FramedRequest{2, kUnit, protocol::ReadHoldingRegisters{kReadAt, 1}},
          protocol::RegistersRead{{kStray}}));
      break;
    case Fault::HangUpBefore: carrier.HangUp(); break;
    case Fault::Chatter:
      for (int at = 0; at < kR * 3 / 2; at += 2) carrier.Arrive({0x00}, milliseconds(at));
      break;
    default: break;
  }

  const size_t sentBefore = carrier.Sent().size();
  uint16_t word = 0;
  const auto start = carrier.Now();
  const Reply reply = row.call == Call::Read ? link.Read(kReadAt, 1, &word)
                                             : link.Write(kWriteAt, 2, kWritten);
  const long long took = MsBetween(start, carrier.Now());
  const size_t settlesAfterCall = carrier.Settles().size();

  const std::string what = row.call == Call::Read ? "read 1 registers at 100" : "write 2 registers at 200";
  EXPECT_EQ(Name(reply.status), Name(row.status)) << reply.what;
  EXPECT_EQ(reply.timedOut, row.timedOut) << reply.what;
  EXPECT_EQ(reply.what, row.reason[0] == '\0' ? std::string() : what + ": " + row.reason);
  if (row.status == Status::Exception) {
    EXPECT_EQ(reply.exception, 4);
  }
  if (row.status == Status::Ok && row.call == Call::Read) {
    EXPECT_EQ(word, kReadValue);
  }
  EXPECT_GE(took, row.took.minMs) << "the call took " << took << " ms";
  EXPECT_LE(took, row.took.maxMs) << "the call took " << took << " ms";

  const std::vector<Bytes> sent = carrier.Sent();
  ASSERT_EQ(sent.size() - sentBefore, row.sent ? 1u : 0u);
  if (row.sent) {
    EXPECT_EQ(sent.back(), row.call == Call::Read ? way.readFrame : way.writeFrame);
  }
  EXPECT_EQ(!carrier.IsOpen(), Holds(row.closed, way)) << "closed after the call";

  // The next call, as the link's owner makes it.
  const int opensBefore = carrier.Opens();
  Outcome ready = link.Ready();
  if (line && row.lineNextRefused[0] != '\0') {
    EXPECT_FALSE(ready.ok);
    EXPECT_EQ(ready.reason, row.lineNextRefused);
    ready = link.Ready();
  }
  ASSERT_TRUE(ready.ok) << ready.reason;
  EXPECT_EQ(carrier.Opens() - opensBefore, Holds(row.reopened, way) ? 1 : 0) << "reopened";
  word = 0;
  const Reply next = link.Read(kReadAt, 1, &word);
  EXPECT_TRUE(next.Ok()) << next.what;
  EXPECT_EQ(word, kReadValue) << "the next read took a stray answer";

  if (line) {
    // The first quiet wait after the call: R after a time-out, else the
    // line's silent interval.
    const std::vector<SettleRecord> settles = carrier.Settles();
    ASSERT_GT(settles.size(), settlesAfterCall);
    const SettleRecord& after = settles[settlesAfterCall];
    EXPECT_EQ(after.quietFor.count(), row.timedOut ? kQuietAfterTimeOut.count() : 0) << "us";
    EXPECT_EQ(after.gap.count(), row.timedOut ? kQuietAfterTimeOut.count() : kLineSilence.count()) << "us";
    if (row.lineDiscards == kSomeDiscarded) {
      EXPECT_GT(after.discarded, 0u);
    } else {
      EXPECT_EQ(after.discarded, static_cast<size_t>(row.lineDiscards));
    }
  }

  // Nothing is sent twice: a write, whatever became of it, went once.
  size_t writes = 0;
  for (const Bytes& frame : carrier.Sent()) writes += frame[framing.headerBytes] == 16 ? 1 : 0;
  EXPECT_EQ(writes, row.call == Call::Write ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkRules, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.row->name) + "_" + info.param.way->name;
                         });

// ---------------------------------------------------------------------------
// Ready, the first transaction of a call.

class ReadyOnStream : public ::testing::TestWithParam<const Way*> {};
class ReadyOnLine : public ::testing::TestWithParam<const Way*> {};

void PrintTo(const Way* way, std::ostream* out) { *out << way->name; }

std::vector<const Way*> WaysOf(CarrierKind kind) {
  std::vector<const Way*> ways;
  for (const Way& way : kWays) {
    if (way.carrier == kind) ways.push_back(&way);
  }
  return ways;
}

std::string WayName(const ::testing::TestParamInfo<const Way*>& info) { return info.param->name; }

// Bytes waiting on a connection: Ready opens a fresh one, once; when the
// fresh one has bytes waiting too, the call fails instead of reopening on.
TEST_P(ReadyOnStream, WaitingBytesReopenTheConnectionOnce) {
  Rig rig(*GetParam(), Fault::None, 0, kR, DebugLog(LogLevel::Debug, "link"));
  ASSERT_TRUE(rig.link.Open().ok);
  const int opens = rig.carrier->Opens();
  rig.carrier->Arrive({0x00, 0x01, 0x02});
  ::testing::internal::CaptureStderr();
  const Outcome ready = rig.link.Ready();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ready.ok) << ready.reason;
  EXPECT_EQ(rig.carrier->Opens(), opens + 1);
  EXPECT_NE(log.find("[calvion] link unasked-for bytes waiting: reconnecting"), std::string::npos) << log;
  uint16_t word = 0;
  EXPECT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_EQ(word, kReadValue);

  rig.carrier->GreetOnOpen({0x00, 0x01, 0x02});
  rig.carrier->Arrive({0x00, 0x01, 0x02});
  const Outcome again = rig.link.Ready();
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.reason,
            "identity of scripted: read 2 registers at 0: unasked-for bytes waiting before the request");
  EXPECT_EQ(rig.carrier->Opens(), opens + 2) << "reopened once, not on and on";
  EXPECT_FALSE(rig.carrier->IsOpen());
}

// Bytes waiting on a line at a call's start are nobody's answer: thrown
// away and logged, and the call goes on without a second quiet wait, unless
// the other link had the line since.
TEST_P(ReadyOnLine, DiscardsWaitingBytesLogsThemAndWaitsOncePerCall) {
  Rig rig(*GetParam(), Fault::None, 0, kR, DebugLog(LogLevel::Debug, "link"));
  ASSERT_TRUE(rig.link.Open().ok);
  const int opens = rig.carrier->Opens();
  rig.carrier->Arrive({0x01, 0x03, 0x02, 0xDE, 0xAD});
  const size_t settles = rig.carrier->Settles().size();
  ::testing::internal::CaptureStderr();
  const Outcome ready = rig.link.Ready();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ready.ok) << ready.reason;
  EXPECT_NE(log.find("[calvion] link 5 unasked-for bytes discarded before the call"), std::string::npos)
      << log;
  EXPECT_EQ(rig.carrier->Opens(), opens);
  EXPECT_TRUE(rig.carrier->IsOpen());
  uint16_t word = 0;
  EXPECT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_EQ(word, kReadValue);
  EXPECT_EQ(rig.carrier->Settles().size(), settles + 1) << "the read waited again";

  ASSERT_TRUE(rig.link.Ready().ok);
  rig.carrier->OtherLinkHadTurn();
  EXPECT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_EQ(rig.carrier->Settles().size(), settles + 3)
      << "after the other link's turn the read must wait for quiet again";
}

// Another link's transaction cut short (the listener stopped while its
// request was out): its answer still comes, and may pause inside for longer
// than the line's silent interval.  The next request waits for R of quiet,
// as after a time-out of its own, and reads its own answer, not the stray.
TEST_P(ReadyOnLine, WaitsOutTheAnswerOfATransactionCutShort) {
  Rig rig(*GetParam(), Fault::None, 0);
  ASSERT_TRUE(rig.link.Open().ok);
  const protocol::Framing& framing = protocol::FramingOf(GetParam()->transport);
  const Bytes stray = framing.encodeAnswer(
      protocol::FramedRequest{7, kUnit, protocol::ReadHoldingRegisters{kReadAt, 1}},
      protocol::RegistersRead{{kStray}});
  const size_t half = stray.size() / 2;
  // At 9600 8E1 the silent interval is 4.01 ms: the pause of 20 ms inside
  // the stray answer is five of them, and well within R (100 ms).
  rig.carrier->Arrive(Bytes(stray.begin(), stray.begin() + half), milliseconds(3));
  rig.carrier->Arrive(Bytes(stray.begin() + half, stray.end()), milliseconds(23));
  rig.carrier->TransactionCutShort();
  const size_t settles = rig.carrier->Settles().size();

  uint16_t word = 0;
  const Reply read = rig.link.Read(kReadAt, 1, &word);
  ASSERT_TRUE(read.Ok()) << read.what;
  EXPECT_EQ(word, kReadValue);
  ASSERT_EQ(rig.carrier->Settles().size(), settles + 1);
  const SettleRecord waited = rig.carrier->Settles().back();
  EXPECT_EQ(waited.quietFor, microseconds(100000));
  EXPECT_EQ(waited.discarded, stray.size());

  // Told once: the next read waits for the silent interval alone.
  ASSERT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_EQ(rig.carrier->Settles().back().quietFor, microseconds(0));
}

// What waited on the line before it was opened is nobody's answer either:
// Open throws it away, logs it and reads the identity.
TEST_P(ReadyOnLine, OpenDiscardsWhatWaitedOnTheLine) {
  Rig rig(*GetParam(), Fault::None, 0, kR, DebugLog(LogLevel::Debug, "link"));
  rig.carrier->Arrive({0x01, 0x03, 0x04});
  ::testing::internal::CaptureStderr();
  const Outcome opened = rig.link.Open();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opened.ok) << opened.reason;
  EXPECT_NE(log.find("[calvion] link 3 unasked-for bytes discarded before the request"), std::string::npos)
      << log;
  ASSERT_EQ(rig.carrier->Settles().size(), 1u);
  EXPECT_EQ(rig.carrier->Settles()[0].discarded, 3u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadyOnStream, ::testing::ValuesIn(WaysOf(CarrierKind::Stream)), WayName);
INSTANTIATE_TEST_SUITE_P(Ways, ReadyOnLine, ::testing::ValuesIn(WaysOf(CarrierKind::Line)), WayName);

// ---------------------------------------------------------------------------
// A slow link's read retries: a read that timed out or got a bad answer is
// sent again within its call, after the wait a call's first transaction
// makes (R of quiet on a line after a time-out; a fresh connection when the
// failure closed it); a write and an exception answer never are.

// The device for framing: the first `times` requests to the row's address
// (reads at kReadAt, writes at kWriteAt) meet fault; the identity reads of
// a reconnect never do.
Device FaultyFor(const protocol::Framing& framing, Fault fault, int times) {
  auto left = std::make_shared<int>(times);
  const Device proper = Controller(framing, Fault::None, 0);
  const Device faulty = Controller(framing, fault, 0);
  return [&framing, left, proper, faulty](size_t index, const Bytes& request) {
    const uint8_t hi = request[framing.headerBytes + 1], lo = request[framing.headerBytes + 2];
    const int address = hi << 8 | lo;
    if ((address == kReadAt || address == kWriteAt) && *left > 0) {
      --*left;
      return faulty(0, request);
    }
    return proper(index, request);
  };
}

struct RetryRow {
  const char* name;
  Fault fault;
  int faultyTimes;
  Call call;
  int retries;
  Status status;
  // Reply::what after the call's own words; "" for none.
  const char* reason;
  size_t requestsSent;  // of the row's read or write
  // The retry lines the debug log holds, after "[calvion] link ".
  std::vector<std::string> retryLines;
  // How many of the transactions timed out: the call took at least that
  // many R, and on a line as many R of quiet before each retry.
  int timeOuts;
};

const RetryRow kRetryRows[] = {
    {"TimeOutThenProper", Fault::Silence, 1, Call::Read, 2, Status::Ok, "", 2,
     {"read 1 registers at 100: timed out; retry 1 of 2"}, 1},
    {"BadAnswerThenProper", Fault::WrongFunction, 1, Call::Read, 2, Status::Ok, "", 2,
     {"read 1 registers at 100: answer with function 4, asked function 3; retry 1 of 2"}, 0},
    {"RetriesExhausted", Fault::Silence, 3, Call::Read, 2, Status::Failed, "timed out", 3,
     {"read 1 registers at 100: timed out; retry 1 of 2",
      "read 1 registers at 100: timed out; retry 2 of 2"},
     3},
    {"NoRetriesByDefault", Fault::Silence, 1, Call::Read, 0, Status::Failed, "timed out", 1, {}, 1},
    {"WriteNeverSentTwice", Fault::Silence, 1, Call::Write, 2, Status::Failed, "timed out", 1, {},
     1},
    {"ExceptionIsAnAnswer", Fault::Exception, 1, Call::Read, 2, Status::Exception, "exception 4", 1,
     {}, 0},
};

struct RetryCase {
  const RetryRow* row;
  const Way* way;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.row->name << " over " << c.way->name; }

std::vector<RetryCase> RetryCases() {
  std::vector<RetryCase> cases;
  for (const RetryRow& row : kRetryRows) {
    for (const Way& way : kWays) cases.push_back({&row, &way});
  }
  return cases;
}

class ReadRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ReadRetries, SendsAFailedReadAgainWithinTheCallAndNeverAWrite) {
  const RetryRow& row = *GetParam().row;
  const Way& way = *GetParam().way;
  const protocol::Framing& framing = protocol::FramingOf(way.transport);
  const bool line = way.carrier == CarrierKind::Line;
  LinkTuning tuning;
  tuning.readRetries = row.retries;
  Rig rig(way, FaultyFor(framing, row.fault, row.faultyTimes), kR, DebugLog(LogLevel::Debug, "link"),
          tuning);
  ASSERT_TRUE(rig.link.Open().ok);
  const size_t settlesBefore = rig.carrier->Settles().size();

  uint16_t word = 0;
  const auto start = rig.carrier->Now();
  ::testing::internal::CaptureStderr();
  const Reply reply = row.call == Call::Read ? rig.link.Read(kReadAt, 1, &word)
                                             : rig.link.Write(kWriteAt, 2, kWritten);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const long long took = MsBetween(start, rig.carrier->Now());

  const std::string what = row.call == Call::Read ? "read 1 registers at 100" : "write 2 registers at 200";
  EXPECT_EQ(Name(reply.status), Name(row.status)) << reply.what;
  EXPECT_EQ(reply.what, row.reason[0] == '\0' ? std::string() : what + ": " + row.reason);
  if (row.status == Status::Ok) {
    EXPECT_EQ(word, kReadValue);
  }
  const Bytes& frame = row.call == Call::Read ? way.readFrame : way.writeFrame;
  size_t sent = 0;
  for (const Bytes& s : rig.carrier->Sent()) {
    // MBAP's transaction id differs from try to try: compare what follows.
    sent += Bytes(s.begin() + framing.headerBytes, s.end()) ==
                    Bytes(frame.begin() + framing.headerBytes, frame.end())
                ? 1
                : 0;
  }
  EXPECT_EQ(sent, row.requestsSent);

  size_t retryLines = 0;
  for (size_t at = log.find("; retry "); at != std::string::npos; at = log.find("; retry ", at + 1)) {
    ++retryLines;
  }
  EXPECT_EQ(retryLines, row.retryLines.size()) << log;
  for (const std::string& line : row.retryLines) {
    EXPECT_NE(log.find("[calvion] link " + line + "\n"), std::string::npos) << log;
  }

  // Each time-out costs R; on a line each retry after one first waits for R
  // of quiet, in case the answer comes late.
  const int retriedTimeOuts = std::min(row.timeOuts, static_cast<int>(row.requestsSent) - 1);
  const long long least = kR * row.timeOuts + (line ? kR * retriedTimeOuts : 0);
  EXPECT_GE(took, least) << "the call took " << took << " ms";
  EXPECT_LE(took, least + 60 * static_cast<long long>(row.requestsSent)) << "the call took " << took << " ms";
  if (line) {
    size_t waitsOfR = 0;
    const std::vector<SettleRecord> settles = rig.carrier->Settles();
    for (size_t i = settlesBefore; i < settles.size(); ++i) {
      waitsOfR += settles[i].quietFor == kQuietAfterTimeOut ? 1 : 0;
    }
    EXPECT_EQ(waitsOfR, static_cast<size_t>(retriedTimeOuts));
  }
}

INSTANTIATE_TEST_SUITE_P(Tuning, ReadRetries, ::testing::ValuesIn(RetryCases()),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                           return std::string(info.param.row->name) + "_" + info.param.way->name;
                         });

// The operator's request gap on a line: every quiet wait before a request,
// the call's first and the identity read's too, lasts the gap on top of the
// silent interval (a wait after a time-out: the longer of that and R).
TEST(RequestGapOnLine, QuietWaitIsTheGapPlusTheSilentInterval) {
  LinkTuning tuning;
  tuning.requestGap = milliseconds(20);
  Rig rig(kWays[2], Controller(protocol::FramingOf(kWays[2].transport), Fault::Silence, 2), kR,
          DebugLog(), tuning);
  ASSERT_TRUE(rig.link.Open().ok);
  ASSERT_TRUE(rig.link.Ready().ok);
  uint16_t word = 0;
  ASSERT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_TRUE(rig.link.Read(kReadAt, 1, &word).timedOut);
  EXPECT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  // 20 ms + 4011 us, the silent interval at 9600 8E1; then R after the
  // time-out, longer than both.
  const std::vector<SettleRecord> settles = rig.carrier->Settles();
  ASSERT_EQ(settles.size(), 4u);  // Open's, Ready's, after the call's first read, after the time-out
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(settles[i].quietFor, microseconds(24011)) << "wait " << i;
    EXPECT_EQ(settles[i].gap, microseconds(24011)) << "wait " << i;
  }
  EXPECT_EQ(settles[3].quietFor, kQuietAfterTimeOut);
}

// Over a connection the gap is a pause since the previous transaction
// ended.  The carrier's clock stands still in the pause (the link waits on
// the real one), so the real clock measures it: at least the gap, from the
// end of one read to the end of the next that answered at once.
TEST(RequestGapOnConnection, EachRequestWaitsTheGapSinceThePreviousTransaction) {
  LinkTuning tuning;
  tuning.requestGap = milliseconds(40);
  Rig rig(kWays[0], Fault::None, 0, kR, DebugLog(), tuning);
  ASSERT_TRUE(rig.link.Open().ok);
  uint16_t word = 0;
  ASSERT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  const Real::time_point firstEnded = Real::now();
  ASSERT_TRUE(rig.link.Read(kReadAt, 1, &word).Ok());
  EXPECT_GE(Real::now() - firstEnded, milliseconds(40));
  EXPECT_EQ(word, kReadValue);
}

// ---------------------------------------------------------------------------
// Interrupt, from another thread, in real time.

// Long enough that only the interrupt can end the wait.
constexpr int kLongR = 5000;
constexpr milliseconds kInterruptAfter(50);
// From the interrupt to the call's return, on a loaded machine.
constexpr milliseconds kWokenWithin(500);

// Interrupts link after kInterruptAfter; *at gets when.
std::thread InterruptLater(ModbusLink& link, Real::time_point* at) {
  return std::thread([&link, at] {
    std::this_thread::sleep_for(kInterruptAfter);
    *at = Real::now();
    link.Interrupt();
  });
}

class InterruptOn : public ::testing::TestWithParam<const Way*> {};

TEST_P(InterruptOn, EndsAWaitForTheAnswerAtOnceAndFailsEveryLaterCall) {
  Rig rig(*GetParam(), Fault::Silence, 1, kLongR);
  ASSERT_TRUE(rig.link.Open().ok);
  rig.carrier->WaitInRealTime(true);
  Real::time_point interruptedAt;
  std::thread interrupter = InterruptLater(rig.link, &interruptedAt);
  uint16_t word = 0;
  const Reply reply = rig.link.Read(kReadAt, 1, &word);
  const Real::time_point returned = Real::now();
  interrupter.join();
  EXPECT_EQ(reply.what, "read 1 registers at 100: interrupted");
  EXPECT_FALSE(reply.timedOut);
  EXPECT_LE(returned - interruptedAt, kWokenWithin);

  const Outcome ready = rig.link.Ready();
  EXPECT_EQ(ready.reason, "interrupted");
  EXPECT_EQ(rig.link.Read(kReadAt, 1, &word).what, "read 1 registers at 100: interrupted");
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptOn, ::testing::Values(&kWays[0], &kWays[1], &kWays[2]), WayName);

// A line's quiet wait, the other wait a call may be in.
TEST(InterruptOnLine, EndsAQuietWaitAtOnce) {
  Rig rig(kWays[2], Fault::None, 0, kLongR);
  ASSERT_TRUE(rig.link.Open().ok);
  rig.carrier->WaitInRealTime(true);
  // A byte every 2 ms, half the silent interval, from one start: the line
  // never falls quiet, however long this thread takes to schedule them.
  const ScriptedCarrier::Clock::time_point start = rig.carrier->Now();
  for (int at = 0; at < 2 * kLongR; at += 2) rig.carrier->ArriveAt({0x00}, start + milliseconds(at));
  Real::time_point interruptedAt;
  std::thread interrupter = InterruptLater(rig.link, &interruptedAt);
  const Outcome ready = rig.link.Ready();
  const Real::time_point returned = Real::now();
  interrupter.join();
  EXPECT_EQ(ready.reason, "interrupted");
  EXPECT_LE(returned - interruptedAt, kWokenWithin);
}

}  // namespace
}  // namespace calvion
