/*
 * Serves register reads and writes for one simulated controller. A read gathers its words from the
 * command registers, the connection's own page buffer and the model. A write takes two steps:
 * StageWrite builds the complete outcome aside, running any command or page load on a copy of the
 * model, and Commit installs it, so a refused write changes nothing. Commit replaces state
 * wholesale, so no other change to the unit may come between the two calls, or it is lost.
 */
#include "simulator/plant/controller_unit.h"

#include <algorithm>

namespace sim {
namespace {

using protocol::Access;
using protocol::RegisterInfo;
namespace pm = protocol;

constexpr uint16_t kCommandFirst = pm::kRegCmdProgram;
constexpr uint16_t kCommandLast = pm::kRegCommand;
constexpr uint16_t kBufferLoad = pm::kRegPageBuffer + pm::kPageLoad;
// StageWrite refuses codes above this one, so ClearAllPages has to stay the highest code, and the
// codes below it must have no gaps.
constexpr uint16_t kLastCommandCode = static_cast<uint16_t>(pm::CommandCode::ClearAllPages);

// The fixed register that holds address (its first or second word), or null.
const RegisterInfo* FixedRegisterAt(uint16_t address) {
  for (const RegisterInfo& info : pm::kRegisters) {
    if (address >= info.address && address < info.address + pm::WordsOf(info.type)) return &info;
  }
  return nullptr;
}

bool InPageBuffer(uint16_t address) {
  return address >= pm::kRegPageBuffer && address < pm::kRegPageBuffer + pm::kPageWords;
}

// 1-based page whose program memory holds address, or 0.
int32_t ProgramMemoryPageAt(uint16_t address) {
  if (address < pm::kRegProgramMemory) return 0;
  // Pages start one stride apart, but only the first kPageWords of each stride hold data. Offset 0
  // is page 1 and offset kProgramMemoryStride is page 2; an offset in the gap between them gives
  // 0.
  const int offset = address - pm::kRegProgramMemory;
  const int page = offset / pm::kProgramMemoryStride + 1;
  if (page > pm::kPageCount || offset % pm::kProgramMemoryStride >= pm::kPageWords) return 0;
  return page;
}

bool Readable(uint16_t address) {
  return FixedRegisterAt(address) != nullptr || InPageBuffer(address) ||
         ProgramMemoryPageAt(address) != 0;
}

bool Writable(uint16_t address) {
  const RegisterInfo* info = FixedRegisterAt(address);
  if (info != nullptr) return info->access == Access::ReadWrite;
  // Outside the fixed registers only the page buffer takes writes, so a client changes program
  // memory through a page load or a clear command.
  return InPageBuffer(address);
}

// Every address of a request lies in 0..65535.
bool Covers(uint16_t address, size_t count, bool (*allowed)(uint16_t)) {
  // address + i is computed as size_t and does not wrap: address 65535 with count 2 reaches 65536
  // and is refused instead of going on at 0.
  for (size_t i = 0; i < count; ++i) {
    if (address + i > 0xFFFF || !allowed(static_cast<uint16_t>(address + i))) return false;
  }
  return true;
}

}  // namespace

// One unreadable address refuses the whole range, before *words is touched. A return of 0 means
// success.
ExceptionCode ControllerUnit::Read(uint16_t address, uint16_t count, ConnectionId connection,
                                   std::vector<uint16_t>* words) const {
  if (!Covers(address, count, Readable)) return pm::kExIllegalDataAddress;

  const auto buffer = pageBuffers_.find(connection);
  pm::PageWords page{};
  // Remembers which page is encoded in page, so a long read encodes each page once and not once
  // per register. 0 stands for none yet.
  int32_t encodedPage = 0;
  bool touchesLive = false;

  words->assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t at = static_cast<uint16_t>(address + i);
    uint16_t& value = (*words)[i];
    if (pm::IsLiveRegister(at)) {
      touchesLive = true;  // filled below, from one record of this instant
    } else if (at >= kCommandFirst && at <= kCommandLast) {
      value = commandRegisters_[at - kCommandFirst];
    } else if (at == pm::kRegCommandCount) {
      value = commandCount_;
    } else if (at == pm::kRegLoadedPages) {
      value = model_.LoadedPages();
    } else if (InPageBuffer(at)) {
      // A connection that has not written yet has no buffer and reads zeros; reading does not
      // create one.
      value = buffer == pageBuffers_.end() ? 0 : buffer->second[at - pm::kRegPageBuffer];
    } else {
      // Only program memory is left here, so p is at least 1. A readable fixed register added to
      // the map needs a branch above, or it lands here with p = 0 and a wrong index.
      const int32_t p = ProgramMemoryPageAt(at);
      if (p != encodedPage) {
        page = pm::EncodePage(model_.Pages().At(p));
        encodedPage = p;
      }
      value = page[at - pm::ProgramMemoryPage(p)];
    }
  }
  if (touchesLive) pm::EncodeLive(model_.Live(), address, count, words->data());
  return 0;
}

// Copies all words into place first and runs actions afterwards, so one request can carry a
// command's arguments together with its code, or a page together with its load flag.
StagedWrite ControllerUnit::StageWrite(uint16_t address, const std::vector<uint16_t>& values,
                                       ConnectionId connection) const {
  const auto refused = [](uint8_t code) {
    StagedWrite none;
    none.exception = code;
    return none;
  };
  if (!Covers(address, values.size(), Writable)) return refused(pm::kExIllegalDataAddress);

  StagedWrite staged;
  staged.connection = connection;
  staged.commands = commandRegisters_;
  staged.commandCount = commandCount_;
  const auto existing = pageBuffers_.find(connection);
  // Starting from the connection's earlier words lets a page arrive over several requests and be
  // loaded by the last.
  if (existing != pageBuffers_.end()) staged.buffer = existing->second;
  bool commandWritten = false;
  bool loadWritten = false;
  // -1 means the register was not written; 0 and 1 are the values a client can write.
  int autoManual = -1;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint16_t at = static_cast<uint16_t>(address + i);
    const uint16_t value = values[i];
    if (at >= kCommandFirst && at <= kCommandLast) {
      // An unknown code is refused when written, whatever else the request holds.
      if (at == pm::kRegCommand) {
        if (value > kLastCommandCode) return refused(pm::kExIllegalDataValue);
        commandWritten = true;
      }
      staged.commands[at - kCommandFirst] = value;
    } else if (at == pm::kRegAutoManual) {
      if (value > 1) return refused(pm::kExIllegalDataValue);
      autoManual = value;
    } else if (at == kBufferLoad) {
      if (value > 1) return refused(pm::kExIllegalDataValue);
      loadWritten = value == 1;
    } else {
      // Everything not handled above must be a page buffer word. A new writable register needs its
      // own branch, or it would index the buffer out of range.
      staged.buffer[at - pm::kRegPageBuffer] = value;
    }
  }
  // The load register always reads 0: it is an action, not a setting.
  staged.buffer[pm::kPageLoad] = 0;

  // A request reaches the load register or the command register, never
  // both: a range from 204 to the load register covers read-only 205 and
  // is longer than any write.
  static_assert(kBufferLoad - pm::kRegCommand + 1 > pm::kMaxWriteCount,
                "no write reaches both the command and the page load");
  // Decoded from the whole staged block, so arguments written by earlier requests count when this
  // one writes only the code.
  const pm::CommandBlock command = pm::DecodeCommandBlock(staged.commands.data());
  const bool runsCommand = commandWritten && command.code != pm::CommandCode::None;
  // Without an action the model stays unset, which spares the copy and tells Commit to keep the
  // current one.
  if (!loadWritten && !runsCommand && autoManual < 0) return staged;
  staged.model = model_;
  if (loadWritten) {
    if (!staged.model->LoadPage(pm::DecodePage(staged.buffer.data())).ok) {
      return refused(pm::kExIllegalDataValue);
    }
    staged.programMemoryChanged = true;
  }
  if (runsCommand) {
    if (!RunCommand(command, &*staged.model).ok) return refused(pm::kExIllegalDataValue);
    // Only commands that succeed are counted; code None and refused commands leave the count
    // alone.
    ++staged.commandCount;
    staged.programMemoryChanged =
        staged.programMemoryChanged || command.code == pm::CommandCode::ClearAllPages;
  }
  // Comes last, so a mode written in the same request as a command is applied after it.
  if (autoManual >= 0) staged.model->SetAutomatic(autoManual == 1);
  return staged;
}

// Does not look at staged.exception, so the caller must drop a refused write: its default contents
// would overwrite the registers.
void ControllerUnit::Commit(StagedWrite staged) {
  commandRegisters_ = staged.commands;
  commandCount_ = staged.commandCount;
  pageBuffers_[staged.connection] = staged.buffer;
  if (staged.model) model_ = std::move(*staged.model);
}

// Works on the model it is given, not on model_, which lets StageWrite try a command on a copy.
// Only SetPoint and StartProgram can return a refusal.
Outcome ControllerUnit::RunCommand(const pm::CommandBlock& command, ControllerModel* model) {
  switch (command.code) {
    case pm::CommandCode::None:
      break;
    case pm::CommandCode::SetPoint:
      return model->SetPoint(command.setPoint, command.autoMode);
    case pm::CommandCode::StartProgram:
      return model->StartProgram(command.page, command.autoMode);
    case pm::CommandCode::StopProgram:
      model->StopProgram();
      break;
    case pm::CommandCode::ClearAllPages:
      model->ClearAllPages();
      break;
  }
  return Outcome::Done();
}

// Loads straight into model_, without staging, and leaves the command count and the page buffers
// alone.
Outcome ControllerUnit::RestorePage(const protocol::Page& page) { return model_.LoadPage(page); }

// The result is in page order with the other pages left out, so an index into it is not a page
// number.
std::vector<protocol::Page> ControllerUnit::StoredPagesOf(const ControllerModel& model) {
  std::vector<protocol::Page> pages;
  for (int32_t p = 1; p <= pm::kPageCount; ++p) {
    if (protocol::Loaded(model.Pages().At(p))) pages.push_back(model.Pages().At(p));
  }
  return pages;
}

std::vector<protocol::Page> ControllerUnit::MemoryPagesOf(const ControllerModel& model) {
  std::vector<protocol::Page> pages;
  for (int32_t p = 1; p <= pm::kPageCount; ++p) {
    // Asks only for a segment count, where StoredPagesOf leaves the decision to protocol::Loaded.
    if (model.Pages().At(p).segment_count != 0) pages.push_back(model.Pages().At(p));
  }
  return pages;
}

}  // namespace sim
