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

void EncodeHeader(const PageRecord& record, uint16_t* words) {
  words[kPageNumber] = record.page;
  words[kPageCycles] = record.cycleCount;
  words[kPageFirst] = record.isFirstPage;
  words[kPageEndType] = record.endType;
  words[kPageSegments] = record.segmentCount;
  words[kPageLoad] = record.load;
}

}  // namespace

LiveBlockWords EncodeLiveBlock(const LiveRecord& r) {
  LiveBlockWords w{};
  w[kRegIdentity] = r.identity;
  w[kRegMapVersion] = r.mapVersion;
  w[kRegControllerType] = r.controllerType;
  w[kRegPageCount] = r.pageCount;
  w[kRegSlotsPerPage] = r.slotsPerPage;
  w[kRegRangeLow] = PackI16(r.rangeFrom);
  w[kRegRangeHigh] = PackI16(r.rangeTo);
  w[kRegPositionValid] = r.positionValid;
  PackF32(r.pv, &w[kRegPv]);
  PackF32(r.pv2, &w[kRegPv2]);
  PackF32(r.sv, &w[kRegSv]);
  PackF32(r.sensor, &w[kRegSensor]);
  PackF32(r.op, &w[kRegOp]);
  PackU32(r.remainingSeconds, &w[kRegRemainingSeconds]);
  w[kRegSegmentIndex] = r.segmentIndex;
  w[kRegCurrentPage] = r.currentPage;
  w[kRegProgramNumber] = r.programNumber;
  w[kRegStatus] = r.status;
  w[kRegCycle] = r.cycle;
  PackF32(r.phaseCurrentA, &w[kRegPhaseCurrentA]);
  PackF32(r.phaseCurrentB, &w[kRegPhaseCurrentB]);
  PackF32(r.phaseCurrentC, &w[kRegPhaseCurrentC]);
  return w;
}

void DecodeLiveBlock(const uint16_t* w, LiveRecord* r) {
  r->identity = w[kRegIdentity];
  r->mapVersion = w[kRegMapVersion];
  r->controllerType = w[kRegControllerType];
  r->pageCount = w[kRegPageCount];
  r->slotsPerPage = w[kRegSlotsPerPage];
  r->rangeFrom = UnpackI16(w[kRegRangeLow]);
  r->rangeTo = UnpackI16(w[kRegRangeHigh]);
  r->positionValid = w[kRegPositionValid];
  r->pv = UnpackF32(&w[kRegPv]);
  r->pv2 = UnpackF32(&w[kRegPv2]);
  r->sv = UnpackF32(&w[kRegSv]);
  r->sensor = UnpackF32(&w[kRegSensor]);
  r->op = UnpackF32(&w[kRegOp]);
  r->remainingSeconds = UnpackU32(&w[kRegRemainingSeconds]);
  r->segmentIndex = w[kRegSegmentIndex];
  r->currentPage = w[kRegCurrentPage];
  r->programNumber = w[kRegProgramNumber];
  r->status = w[kRegStatus];
  r->cycle = w[kRegCycle];
  r->phaseCurrentA = UnpackF32(&w[kRegPhaseCurrentA]);
  r->phaseCurrentB = UnpackF32(&w[kRegPhaseCurrentB]);
  r->phaseCurrentC = UnpackF32(&w[kRegPhaseCurrentC]);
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
