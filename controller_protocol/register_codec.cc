/*
 * Translates between plain records and the words of the wire. The live half walks one field list
 * through ForEachLiveField, so encode, decode and the address lookup all follow the same rows. The
 * page half builds on a slot coder and a header coder shared by the full layout and the load
 * request, which then overwrites two header words. Nothing here keeps state between calls.
 */
#include "controller_protocol/register_codec.h"

namespace protocol {
namespace {

// Keeps the low 16 bits, so -1 goes out as 65535 and 65536 as 0.
uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

bool IsCall(const Segment& segment) {
  return segment.mode == static_cast<int32_t>(SegmentMode::Call);
}

void EncodeSlot(const Segment& segment, uint16_t* slot) {
  PackF32(static_cast<float>(segment.target), slot + kSegTarget);
  PackF32(static_cast<float>(segment.parameter), slot + kSegParameter);
  slot[kSegMode] = Word(segment.mode);
  slot[kSegCallPage] = Word(segment.call_program);
  slot[kSegEventOrCycles] = Word(IsCall(segment) ? segment.call_cycles : segment.event_output);
}

// Registers widen as unsigned, so a mode of 0xFFFF becomes 65535, not -1. The mode has to be
// stored before IsCall can choose the owner of the last word.
Segment DecodeSlot(const uint16_t* slot) {
  Segment segment;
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
// Expanded from the field list itself, so a field added there is found here too; an F32 or U32 row
// spans two addresses.
constexpr LiveSpan kLiveSpans[] = {
#define PROTOCOL_LIVE_SPAN(name, address, use) {address, WordsOf(live_detail::RowAt(address).type)},
    PROTOCOL_LIVE_FIELDS(PROTOCOL_LIVE_SPAN)
#undef PROTOCOL_LIVE_SPAN
};

// A live value into its register's words and back, by the type the map
// gives the register.
void PackValue(uint16_t value, uint16_t* words) { words[0] = value; }
// The record member's C++ type picks the overload, while the map row's type says how many words
// are copied; the two must agree for each field.
void PackValue(int16_t value, uint16_t* words) { words[0] = PackI16(value); }
void PackValue(uint32_t value, uint16_t* words) { PackU32(value, words); }
void PackValue(float value, uint16_t* words) { PackF32(value, words); }
void UnpackValue(const uint16_t* words, uint16_t* value) { *value = words[0]; }
void UnpackValue(const uint16_t* words, int16_t* value) { *value = UnpackI16(words[0]); }
void UnpackValue(const uint16_t* words, uint32_t* value) { *value = UnpackU32(words); }
void UnpackValue(const uint16_t* words, float* value) { *value = UnpackF32(words); }

void EncodeHeader(const Page& page, uint16_t* words) {
  words[kPageNumber] = Word(page.page);
  words[kPageCycles] = Word(page.cycle_count);
  words[kPageFirst] = Word(page.is_first_page);
  words[kPageEndType] = Word(page.end_type);
  words[kPageSegments] = Word(page.segment_count);
  words[kPageLoad] = 0;
}

}  // namespace

void EncodeLive(const LiveRecord& record, uint16_t address, size_t count, uint16_t* words) {
  ForEachLiveField(record, [&](const LiveField& field, auto value) {
    uint16_t packed[2];
    PackValue(value, packed);
    for (int i = 0; i < WordsOf(field.type); ++i) {
      // The lower bound is tested first because the unsigned subtraction would wrap. Reading 3
      // words from 9, pv at 8 loses its high word and its low word lands in words[0].
      const size_t at = static_cast<size_t>(field.address + i);
      if (at >= address && at - address < count) words[at - address] = packed[i];
    }
  });
}

void DecodeLive(uint16_t address, const uint16_t* words, size_t count, LiveRecord* record) {
  ForEachLiveField(*record, [&](const LiveField& field, auto& value) {
    // Without this test a value starting one register early would pass the next: 8 - 9 + 2 = 1
    // fits any nonempty count, and words[-1] would be read.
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

PageWords EncodePage(const Page& page) {
  PageWords words{};
  EncodeHeader(page, words.data());
  for (int slot = 0; slot < kSlotsPerPage; ++slot) {
    EncodeSlot(page.slots[slot], &words[SlotAddress(0, slot)]);
  }
  return words;
}

Page DecodePage(const uint16_t* words) {
  Page page;
  page.page = words[kPageNumber];
  page.cycle_count = words[kPageCycles];
  page.is_first_page = words[kPageFirst];
  page.end_type = words[kPageEndType];
  page.segment_count = words[kPageSegments];
  for (int slot = 0; slot < kSlotsPerPage; ++slot) {
    page.slots[slot] = DecodeSlot(words + SlotAddress(0, slot));
  }
  return page;
}

std::vector<uint16_t> EncodePageLoad(const Page& page) {
  std::vector<uint16_t> words(kPageHeaderWords +
                              kSegmentWords * static_cast<size_t>(page.segment_count));
  EncodeHeader(page, words.data());
  // Must follow EncodeHeader, which wrote the raw flag and a load of 0.
  words[kPageFirst] = page.is_first_page != 0 ? 1 : 0;
  words[kPageLoad] = 1;
  for (int32_t i = 0; i < page.segment_count; ++i) EncodeSlot(page.slots[i], &words[SlotAddress(0, i)]);
  return words;
}

}  // namespace protocol
