#include "controller_protocol/register_codec.h"

namespace protocol {
namespace {

uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

bool IsCall(const TemperatureProgramCommand& segment) {
  return segment.mode == static_cast<int32_t>(SegmentMode::Call);
}

void EncodeSlot(const TemperatureProgramCommand& segment, uint16_t* slot) {
  PackF32(static_cast<float>(segment.target), slot + kSegTarget);
  PackF32(static_cast<float>(segment.parameter), slot + kSegParameter);
  slot[kSegMode] = Word(segment.mode);
  slot[kSegCallPage] = Word(segment.call_program);
  slot[kSegEventOrCycles] = Word(IsCall(segment) ? segment.call_cycles : segment.event_output);
}

TemperatureProgramCommand DecodeSlot(const uint16_t* slot) {
  TemperatureProgramCommand segment{};
  segment.target = UnpackF32(slot + kSegTarget);
  segment.parameter = UnpackF32(slot + kSegParameter);
  segment.mode = slot[kSegMode];
  segment.call_program = slot[kSegCallPage];
  if (IsCall(segment)) {
    segment.call_cycles = slot[kSegEventOrCycles];
  } else {
    segment.event_output = slot[kSegEventOrCycles];
  }
  return segment;
}

// Where each live register lies, for the server's every read.
struct LiveSpan {
  uint16_t address;
  int words;
};
constexpr LiveSpan kLiveSpans[] = {
#define PROTOCOL_LIVE_SPAN(name, address, use) {address, WordsOf(live_detail::RowAt(address).type)},
    PROTOCOL_LIVE_FIELDS(PROTOCOL_LIVE_SPAN)
#undef PROTOCOL_LIVE_SPAN
};

// A live value into its register's words and back, by the type the map
// gives the register.
void PackValue(uint16_t value, uint16_t* words) { words[0] = value; }
void PackValue(int16_t value, uint16_t* words) { words[0] = PackI16(value); }
void PackValue(uint32_t value, uint16_t* words) { PackU32(value, words); }
void PackValue(float value, uint16_t* words) { PackF32(value, words); }
void UnpackValue(const uint16_t* words, uint16_t* value) { *value = words[0]; }
void UnpackValue(const uint16_t* words, int16_t* value) { *value = UnpackI16(words[0]); }
void UnpackValue(const uint16_t* words, uint32_t* value) { *value = UnpackU32(words); }
void UnpackValue(const uint16_t* words, float* value) { *value = UnpackF32(words); }

void EncodeHeader(const PageRecord& record, uint16_t* words) {
  words[kPageNumber] = record.page;
  words[kPageCycles] = record.cycleCount;
  words[kPageFirst] = record.isFirstPage;
  words[kPageEndType] = record.endType;
  words[kPageSegments] = record.segmentCount;
  words[kPageLoad] = record.load;
}

}  // namespace

void EncodeLive(const LiveRecord& record, uint16_t address, size_t count, uint16_t* words) {
  ForEachLiveField(record, [&](const LiveField& field, auto value) {
    uint16_t packed[2];
    PackValue(value, packed);
    for (int i = 0; i < WordsOf(field.type); ++i) {
      const size_t at = static_cast<size_t>(field.address + i);
      if (at >= address && at - address < count) words[at - address] = packed[i];
    }
  });
}

void DecodeLive(uint16_t address, const uint16_t* words, size_t count, LiveRecord* record) {
  ForEachLiveField(*record, [&](const LiveField& field, auto& value) {
    if (field.address >= address &&
        static_cast<size_t>(field.address - address + WordsOf(field.type)) <= count) {
      UnpackValue(words + (field.address - address), &value);
    }
  });
}

bool IsLiveRegister(uint16_t address) {
  for (const LiveSpan& span : kLiveSpans) {
    if (address >= span.address && address < span.address + span.words) return true;
  }
  return false;
}

PageWords EncodePage(const PageRecord& record) {
  PageWords words{};
  EncodeHeader(record, words.data());
  for (int slot = 0; slot < kSlotsPerPage; ++slot) {
    EncodeSlot(record.slots[slot], &words[SlotAddress(0, slot)]);
  }
  return words;
}

PageRecord DecodePage(const uint16_t* words) {
  PageRecord record;
  record.page = words[kPageNumber];
  record.cycleCount = words[kPageCycles];
  record.isFirstPage = words[kPageFirst];
  record.endType = words[kPageEndType];
  record.segmentCount = words[kPageSegments];
  record.load = words[kPageLoad];
  for (int slot = 0; slot < kSlotsPerPage; ++slot) {
    record.slots[slot] = DecodeSlot(words + SlotAddress(0, slot));
  }
  return record;
}

std::vector<uint16_t> EncodePageLoad(const PageLoad& load) {
  PageRecord header;
  header.page = Word(load.page);
  header.cycleCount = Word(load.cycleCount);
  header.isFirstPage = load.isFirstPage != 0 ? 1 : 0;
  header.endType = Word(load.endType);
  header.segmentCount = Word(load.count);
  header.load = 1;
  std::vector<uint16_t> words(kPageHeaderWords + kSegmentWords * static_cast<size_t>(load.count));
  EncodeHeader(header, words.data());
  for (int32_t i = 0; i < load.count; ++i) EncodeSlot(load.commands[i], &words[SlotAddress(0, i)]);
  return words;
}

PageLoad AsPageLoad(const PageRecord& record) {
  PageLoad load;
  load.commands = record.slots.data();
  load.count = record.segmentCount;
  load.page = record.page;
  load.cycleCount = record.cycleCount;
  load.isFirstPage = record.isFirstPage;
  load.endType = record.endType;
  return load;
}

}  // namespace protocol
