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
  return InPageBuffer(address);
}

// Every address of a request lies in 0..65535.
bool Covers(uint16_t address, size_t count, bool (*allowed)(uint16_t)) {
  for (size_t i = 0; i < count; ++i) {
    if (address + i > 0xFFFF || !allowed(static_cast<uint16_t>(address + i))) return false;
  }
  return true;
}

// Whether count registers from address include reg.
bool Spans(uint16_t address, size_t count, uint16_t reg) {
  return reg >= address && static_cast<size_t>(reg - address) < count;
}

}  // namespace

uint8_t ControllerUnit::Read(uint16_t address, uint16_t count, ConnectionId connection,
                             std::vector<uint16_t>* words) const {
  if (!Covers(address, count, Readable)) return pm::kExIllegalDataAddress;

  const auto buffer = pageBuffers_.find(connection);
  pm::PageWords page{};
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
      value = buffer == pageBuffers_.end() ? 0 : buffer->second[at - pm::kRegPageBuffer];
    } else {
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

WriteResult ControllerUnit::Write(uint16_t address, const std::vector<uint16_t>& values,
                                  ConnectionId connection) {
  const auto refused = [](uint8_t code) { return WriteResult{code, false}; };
  static_assert(std::tuple_size<CommandRegisters>::value == kCommandLast - kCommandFirst + 1,
                "one word per register 200..204");
  if (!Covers(address, values.size(), Writable)) return refused(pm::kExIllegalDataAddress);

  // Everything is staged first and committed only once the load or the
  // command it asks for was accepted, so a refused request changes nothing.
  CommandRegisters commands = commandRegisters_;
  const auto existing = pageBuffers_.find(connection);
  PageBuffer buffer = existing == pageBuffers_.end() ? PageBuffer{} : existing->second;
  bool commandWritten = false;
  bool loadWritten = false;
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
      commands[at - kCommandFirst] = value;
    } else if (at == pm::kRegAutoManual) {
      if (value > 1) return refused(pm::kExIllegalDataValue);
      autoManual = value;
    } else if (at == kBufferLoad) {
      if (value > 1) return refused(pm::kExIllegalDataValue);
      loadWritten = value == 1;
    } else {
      buffer[at - pm::kRegPageBuffer] = value;
    }
  }

  // The load, then the command, run on a copy of the model that replaces it
  // only once both were accepted: a command in the same request as a load
  // sees the page loaded, and a refused command takes the load back with it.
  WriteResult result;
  if (loadWritten || commandWritten) {
    ControllerModel staged = model_;
    if (loadWritten) {
      if (!staged.LoadPage(pm::DecodePage(buffer.data())).ok) return refused(pm::kExIllegalDataValue);
      result.programMemoryChanged = true;
    }
    const auto code = static_cast<pm::CommandCode>(commands[pm::kRegCommand - kCommandFirst]);
    if (commandWritten && code != pm::CommandCode::None) {
      if (!RunCommand(commands, &staged).ok) return refused(pm::kExIllegalDataValue);
      ++commandCount_;
      result.programMemoryChanged =
          result.programMemoryChanged || code == pm::CommandCode::ClearAllPages;
    }
    model_ = std::move(staged);
  }
  commandRegisters_ = commands;
  // The load register always reads 0: it is an action, not a setting.
  buffer[pm::kPageLoad] = 0;
  pageBuffers_[connection] = buffer;
  if (autoManual >= 0) model_.SetAutomatic(autoManual == 1);
  return result;
}

Outcome ControllerUnit::RunCommand(const CommandRegisters& commands, ControllerModel* model) {
  const auto code = static_cast<pm::CommandCode>(commands[pm::kRegCommand - kCommandFirst]);
  const int32_t page = commands[pm::kRegCmdProgram - kCommandFirst];
  const int32_t mode = commands[pm::kRegCmdAutoMode - kCommandFirst];
  const double setPoint = pm::UnpackF32(&commands[pm::kRegCmdSetPoint - kCommandFirst]);
  switch (code) {
    case pm::CommandCode::None:
      break;
    case pm::CommandCode::SetPoint:
      return model->SetPoint(setPoint, mode);
    case pm::CommandCode::StartProgram:
      return model->StartProgram(page, mode);
    case pm::CommandCode::StopProgram:
      model->StopProgram();
      break;
    case pm::CommandCode::ClearAllPages:
      model->ClearAllPages();
      break;
  }
  return Outcome::Done();
}

bool ControllerUnit::MayChangeProgramMemory(uint16_t address, size_t count) {
  return Spans(address, count, pm::kRegPageBuffer + pm::kPageLoad) || Spans(address, count, pm::kRegCommand);
}

Outcome ControllerUnit::RestorePage(const protocol::Page& page) { return model_.LoadPage(page); }

std::vector<protocol::Page> ControllerUnit::StoredPages() const {
  std::vector<protocol::Page> pages;
  for (int32_t p = 1; p <= pm::kPageCount; ++p) {
    if (protocol::Loaded(model_.Pages().At(p))) pages.push_back(model_.Pages().At(p));
  }
  return pages;
}

}  // namespace sim
