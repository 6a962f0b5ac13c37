/*
 * Serves register reads and writes for one unit id, turning each request body into an answer, an
 * exception or a closed connection. Handle checks the body's form and passes reads to Read and
 * both write functions to Write, as a start address and a list of values. Those two look for a
 * forced exception first, then check every address, and only then touch values. Values live in the
 * ControllerModel, in the handler's own command registers, or in the page buffer of the caller's
 * Session, from which a load decodes a page into the model.
 */
#include "simulator/request_handler.h"

#include <algorithm>

namespace sim {
namespace {

using protocol::Access;
using protocol::RegisterInfo;
using protocol::WordsOf;
namespace pm = protocol;

// commandRegisters_ is indexed by address minus kCommandFirst, so these two bounds must span
// exactly its five words.
constexpr uint16_t kCommandFirst = pm::kRegCmdProgram;
constexpr uint16_t kCommandLast = pm::kRegCommand;
constexpr uint16_t kBufferLoad = pm::kRegPageBuffer + pm::kPageLoad;

// The fixed register that holds address (its first or second word), or null.
const RegisterInfo* FixedRegisterAt(uint16_t address) {
  for (const RegisterInfo& info : pm::kRegisters) {
    // A two-word register at address a matches a and a + 1, so a read may start or end in the
    // middle of a float.
    if (address >= info.address && address < info.address + WordsOf(info.type)) return &info;
  }
  return nullptr;
}

bool InPageBuffer(uint16_t address) {
  return address >= pm::kRegPageBuffer && address < pm::kRegPageBuffer + pm::kPageWords;
}

// 1-based page whose program memory holds address, or 0.
int32_t ProgramMemoryPageAt(uint16_t address) {
  // Must come before the division: an offset of -1 would be truncated to quotient 0 and pass for
  // page 1.
  if (address < pm::kRegProgramMemory) return 0;
  const int offset = address - pm::kRegProgramMemory;
  const int page = offset / pm::kProgramMemoryStride + 1;
  // Each page starts a whole stride after the one before; addresses past its kPageWords words, up
  // to the next start, belong to no page.
  if (page > pm::kPageCount || offset % pm::kProgramMemoryStride >= pm::kPageWords) return 0;
  return page;
}

bool Readable(uint16_t address) {
  return FixedRegisterAt(address) != nullptr || InPageBuffer(address) ||
         ProgramMemoryPageAt(address) != 0;
}

// Program memory is readable but not writable: a client changes it by filling the page buffer and
// asking for a load.
bool Writable(uint16_t address) {
  const RegisterInfo* info = FixedRegisterAt(address);
  if (info != nullptr) return info->access == Access::ReadWrite;
  return InPageBuffer(address);
}

// Keeps the low 16 bits: -1 becomes 0xFFFF and 65536 becomes 0.
uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

void PackDouble(double value, uint16_t* words) { pm::PackF32(static_cast<float>(value), words); }

// Registers 0..30 from one telemetry sample.
std::array<uint16_t, pm::kLiveBlockCount> LiveBlock(const ControllerModel& model) {
  const TemperatureTelemetry t = model.Telemetry();
  // Zeroed first, so an address in the block that gets no value below reads 0.
  std::array<uint16_t, pm::kLiveBlockCount> w{};
  w[pm::kRegIdentity] = pm::kIdentityCode;
  w[pm::kRegMapVersion] = pm::kMapVersion;
  w[pm::kRegControllerType] = Word(t.controller_type);
  w[pm::kRegPageCount] = pm::kPageCount;
  w[pm::kRegSlotsPerPage] = pm::kSlotsPerPage;
  w[pm::kRegRangeLow] = pm::PackI16(static_cast<int16_t>(t.range_from));
  w[pm::kRegRangeHigh] = pm::PackI16(static_cast<int16_t>(t.range_to));
  w[pm::kRegPositionValid] = model.PositionValid() ? 1 : 0;
  PackDouble(t.pv, &w[pm::kRegPv]);
  PackDouble(t.pv2, &w[pm::kRegPv2]);
  PackDouble(t.sv, &w[pm::kRegSv]);
  PackDouble(t.sensor, &w[pm::kRegSensor]);
  PackDouble(t.op, &w[pm::kRegOp]);
  // The register is unsigned, so a negative time is sent as 0; cast directly, -1 would read as
  // 4294967295.
  pm::PackU32(static_cast<uint32_t>(std::max<int32_t>(0, t.remaining_seconds)),
              &w[pm::kRegRemainingSeconds]);
  w[pm::kRegSegmentIndex] = Word(t.segment_index);
  w[pm::kRegCurrentPage] = Word(t.current_page);
  w[pm::kRegProgramNumber] = Word(t.program_number);
  w[pm::kRegStatus] = Word(t.status_register);
  w[pm::kRegCycle] = Word(t.cycle);
  PackDouble(t.phase_current_a, &w[pm::kRegPhaseCurrentA]);
  PackDouble(t.phase_current_b, &w[pm::kRegPhaseCurrentB]);
  PackDouble(t.phase_current_c, &w[pm::kRegPhaseCurrentC]);
  return w;
}

// One slot word has two meanings: call cycles in a Call segment, event output in any other. The
// mode must therefore be decoded first. Fields of the other kind stay 0, and EncodePage makes the
// same choice in the other direction.
TemperatureProgramCommand DecodeSlot(const uint16_t* slot) {
  TemperatureProgramCommand segment{};
  segment.target = pm::UnpackF32(slot + pm::kSegTarget);
  segment.parameter = pm::UnpackF32(slot + pm::kSegParameter);
  segment.mode = slot[pm::kSegMode];
  if (segment.mode == static_cast<int32_t>(SegmentMode::Call)) {
    segment.call_program = slot[pm::kSegCallPage];
    segment.call_cycles = slot[pm::kSegEventOrCycles];
  } else {
    segment.event_output = slot[pm::kSegEventOrCycles];
  }
  return segment;
}

}  // namespace

// Writes exactly kPageWords words, for which the caller must have room. The layout is that of the
// page buffer, so a client can compare what it loaded with what it reads back. Words not set
// below, the load word among them, stay 0.
void EncodePage(const ProgramPage& page, int32_t pageNumber, uint16_t* words) {
  std::fill(words, words + pm::kPageWords, uint16_t{0});
  words[pm::kPageNumber] = Word(pageNumber);
  words[pm::kPageCycles] = Word(page.cycleCount);
  words[pm::kPageFirst] = Word(page.isFirstPage);
  words[pm::kPageEndType] = Word(static_cast<int32_t>(page.endType));
  words[pm::kPageSegments] = Word(page.segmentCount);
  // Covers every slot, not just the first segmentCount, so what older loads left in later slots
  // shows up as well.
  for (int slot = 0; slot < pm::kSlotsPerPage; ++slot) {
    const TemperatureProgramCommand& segment = page.slots[slot];
    uint16_t* w = words + pm::SlotAddress(0, slot);
    pm::PackF32(static_cast<float>(segment.target), w + pm::kSegTarget);
    pm::PackF32(static_cast<float>(segment.parameter), w + pm::kSegParameter);
    w[pm::kSegMode] = Word(segment.mode);
    const bool call = segment.mode == static_cast<int32_t>(SegmentMode::Call);
    w[pm::kSegCallPage] = call ? Word(segment.call_program) : 0;
    w[pm::kSegEventOrCycles] = Word(call ? segment.call_cycles : segment.event_output);
  }
}

// Only the pointer is kept, so model must stay valid for as long as requests are handled.
RequestHandler::RequestHandler(ControllerModel* model, uint8_t slaveId)
    : model_(model), slaveId_(slaveId) {}

// A second call for the same address replaces the code set before.
void RequestHandler::ForceException(uint16_t address, uint8_t code) { forced_[address] = code; }

bool RequestHandler::ForcedException(uint16_t start, int count, uint8_t* code) const {
  if (forced_.empty()) return false;
  // Finds the lowest forced address at or after start; when a range covers several, that one's
  // code wins. With 203 forced, a request for 200 and count 4 hits it, and count 3 ends at 202 and
  // does not.
  auto hit = forced_.lower_bound(start);
  if (hit == forced_.end() || hit->first >= start + count) return false;
  *code = hit->second;
  return true;
}

Response RequestHandler::Handle(const Request& request, Session* session) {
  // The broadcast id takes the same path as slaveId_, answer included.
  if (request.unitId != slaveId_ && request.unitId != pm::kBroadcastUnitId) return {};
  const std::vector<uint8_t>& body = request.body;
  const auto exception = [&](uint8_t code) {
    return Response{Disposition::Answer, EncodeException(request, code)};
  };
  switch (request.function) {
    case pm::kFnReadHoldingRegisters:
      if (body.size() != 4) return {Disposition::Close, {}};
      return Read(request, *session);
    case pm::kFnWriteSingleRegister:
      if (body.size() != 4) return {Disposition::Close, {}};
      return Write(request, ReadBe16(&body[0]), {ReadBe16(&body[2])}, session);
    case pm::kFnWriteMultipleRegisters: {
      // The size is tested before body[4] is read. A body that disagrees with its own byte count
      // closes the connection, whereas a bad register count in a well-formed body gets an
      // exception.
      if (body.size() < 5 || body.size() != 5u + body[4]) return {Disposition::Close, {}};
      const int count = ReadBe16(&body[2]);
      // Two registers need a byte count of 4, and so a body of 9 bytes.
      if (count < 1 || count > pm::kMaxWriteCount || body[4] != 2 * count) {
        return exception(pm::kExIllegalDataValue);
      }
      std::vector<uint16_t> values(count);
      for (int i = 0; i < count; ++i) values[i] = ReadBe16(&body[5 + 2 * i]);
      return Write(request, ReadBe16(&body[0]), values, session);
    }
    default:
      return exception(pm::kExIllegalFunction);
  }
}

Response RequestHandler::Read(const Request& request, const Session& session) {
  const uint16_t start = ReadBe16(&request.body[0]);
  const int count = ReadBe16(&request.body[2]);
  if (count < 1 || count > pm::kMaxReadCount) {
    return {Disposition::Answer, EncodeException(request, pm::kExIllegalDataValue)};
  }
  uint8_t forced = 0;
  if (ForcedException(start, count, &forced)) {
    return {Disposition::Answer, EncodeException(request, forced)};
  }
  // The whole range is checked before any value is fetched, so one bad address refuses the entire
  // read. The sum is an int: start 65535 with count 2 reaches 65536 and is refused instead of
  // wrapping to 0.
  for (int i = 0; i < count; ++i) {
    if (start + i > 0xFFFF || !Readable(static_cast<uint16_t>(start + i))) {
      return {Disposition::Answer, EncodeException(request, pm::kExIllegalDataAddress)};
    }
  }

  std::array<uint16_t, pm::kLiveBlockCount> live{};
  // Taken once per request, so both words of a float come from the same telemetry sample.
  if (start < pm::kLiveBlockCount) live = LiveBlock(*model_);
  std::array<uint16_t, pm::kPageWords> page{};
  // 0 is no page number, so the first program memory word triggers an encoding.
  int32_t encodedPage = 0;

  std::vector<uint8_t> pdu;
  pdu.reserve(2 + 2 * count);
  pdu.push_back(request.function);
  // Fits one byte while kMaxReadCount is at most 127, which gives 254.
  pdu.push_back(static_cast<uint8_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    const uint16_t address = static_cast<uint16_t>(start + i);
    uint16_t value = 0;
    if (address < pm::kLiveBlockCount) {
      value = live[address];
    } else if (address >= kCommandFirst && address <= kCommandLast) {
      value = commandRegisters_[address - kCommandFirst];
    } else if (address == pm::kRegCommandCount) {
      value = commandCount_;
    } else if (address == pm::kRegLoadedPages) {
      value = model_->LoadedPages();
    } else if (address == pm::kRegAutoManual) {
      value = model_->Automatic() ? 1 : 0;
    } else if (address == pm::kRegFaultCode) {
      value = Word(model_->FaultCode());
    } else if (InPageBuffer(address)) {
      value = session.pageBuffer[address - pm::kRegPageBuffer];
    } else {
      // Readable let the address through, so what is left here is program memory. A register added
      // to kRegisters outside the live block needs its own branch above, or p would be 0.
      const int32_t p = ProgramMemoryPageAt(address);
      // Encodes again only when the address moves to another page, not for every word.
      if (p != encodedPage) {
        EncodePage(model_->Pages().Page(p), p, page.data());
        encodedPage = p;
      }
      value = page[address - pm::ProgramMemoryPage(p)];
    }
    AppendBe16(&pdu, value);
  }
  return {Disposition::Answer, EncodeAnswer(request, pdu)};
}

Response RequestHandler::Write(const Request& request, uint16_t start,
                               const std::vector<uint16_t>& values, Session* session) {
  const auto exception = [&](uint8_t code) {
    return Response{Disposition::Answer, EncodeException(request, code)};
  };
  const int count = static_cast<int>(values.size());
  uint8_t forced = 0;
  if (ForcedException(start, count, &forced)) return exception(forced);
  for (int i = 0; i < count; ++i) {
    if (start + i > 0xFFFF || !Writable(static_cast<uint16_t>(start + i))) {
      return exception(pm::kExIllegalDataAddress);
    }
  }

  // Everything is staged first and committed only once the load or the
  // command it asks for was accepted, so a refused request changes nothing.
  std::array<uint16_t, 5> commands = commandRegisters_;
  // A copy of the connection's buffer: an early return drops it and leaves the session as it was.
  Session staged = *session;
  bool commandWritten = false;
  bool loadWritten = false;
  // -1 means the request did not write the register, which must differ from writing 0 (manual).
  int autoManual = -1;
  for (int i = 0; i < count; ++i) {
    const uint16_t address = static_cast<uint16_t>(start + i);
    const uint16_t value = values[i];
    if (address >= kCommandFirst && address <= kCommandLast) {
      commands[address - kCommandFirst] = value;
      // Only this register triggers a command. The others are just kept, so a client may write
      // 200..203 first and 204 later, and the command runs with the stored arguments.
      if (address == pm::kRegCommand) {
        // Relies on ClearAllPages being the highest command code; a higher one would be refused
        // here until this bound moves.
        if (value > static_cast<uint16_t>(pm::CommandCode::ClearAllPages)) {
          return exception(pm::kExIllegalDataValue);
        }
        commandWritten = true;
      }
    } else if (address == pm::kRegAutoManual) {
      if (value > 1) return exception(pm::kExIllegalDataValue);
      autoManual = value;
    } else if (address == kBufferLoad) {
      if (value > 1) return exception(pm::kExIllegalDataValue);
      loadWritten = value == 1;
    } else {
      staged.pageBuffer[address - pm::kRegPageBuffer] = value;
    }
  }

  // Decodes the whole staged buffer, including words from earlier requests on this connection, so
  // a page can arrive in pieces with the load register written last.
  if (loadWritten) {
    const uint16_t* header = staged.pageBuffer.data();
    std::array<TemperatureProgramCommand, pm::kSlotsPerPage> slots{};
    for (int slot = 0; slot < pm::kSlotsPerPage; ++slot) {
      slots[slot] = DecodeSlot(header + pm::SlotAddress(0, slot));
    }
    PageLoad load;
    // Points into the local array, so the model has to copy the segments it keeps.
    load.commands = slots.data();
    load.count = header[pm::kPageSegments];
    load.page = header[pm::kPageNumber];
    load.cycleCount = header[pm::kPageCycles];
    load.isFirstPage = header[pm::kPageFirst];
    load.endType = header[pm::kPageEndType];
    if (!model_->LoadPage(load).ok) return exception(pm::kExIllegalDataValue);
  }

  if (commandWritten) {
    const auto code = static_cast<pm::CommandCode>(commands[pm::kRegCommand - kCommandFirst]);
    const int32_t page = commands[pm::kRegCmdProgram - kCommandFirst];
    const int32_t mode = commands[pm::kRegCmdAutoMode - kCommandFirst];
    const double setPoint = pm::UnpackF32(&commands[pm::kRegCmdSetPoint - kCommandFirst]);
    // Commands that return no outcome count as accepted.
    Outcome outcome = Outcome::Done();
    switch (code) {
      case pm::CommandCode::None:
        break;
      case pm::CommandCode::SetPoint:
        outcome = model_->SetPoint(setPoint, mode);
        break;
      case pm::CommandCode::StartProgram:
        outcome = model_->StartProgram(page, mode);
        break;
      case pm::CommandCode::StopProgram:
        model_->StopProgram();
        break;
      case pm::CommandCode::ClearAllPages:
        model_->ClearAllPages();
        break;
    }
    if (!outcome.ok) return exception(pm::kExIllegalDataValue);
    // Counts accepted commands only; None and refused ones leave it alone.
    if (code != pm::CommandCode::None) ++commandCount_;
  }

  commandRegisters_ = commands;
  // The load register always reads 0: it is an action, not a setting.
  staged.pageBuffer[pm::kPageLoad] = 0;
  *session = staged;
  // Applied after the last possible refusal, so a refused request never switches the mode.
  if (autoManual >= 0) model_->SetAutomatic(autoManual == 1);

  // Function 6 echoes its request; 16 answers with the range it wrote.
  std::vector<uint8_t> pdu;
  // One function byte, two for the address and two for the value or count.
  pdu.reserve(5);
  pdu.push_back(request.function);
  AppendBe16(&pdu, start);
  AppendBe16(&pdu, request.function == pm::kFnWriteSingleRegister ? values[0]
                                                                  : static_cast<uint16_t>(count));
  return {Disposition::Answer, EncodeAnswer(request, pdu)};
}

}  // namespace sim
