/*
 * Pins the codec to literal register words and to round trips. Live tests encode a sample record,
 * check words at their addresses, then decode into a fresh record and compare; page tests do the
 * same with a five-segment page. Floats and segments are compared by their bits, since ordinary
 * equality would miss a lost sign of zero and reject a preserved NaN. The cases include values
 * that the page rules refuse, because the codec has to carry them unchanged.
 */
#include "controller_protocol/register_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace protocol {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// With == a NaN would differ from itself and -0.0 would equal 0.0, so both the NaN case and pv2 in
// Sample need the bytes compared.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the whole object, so it relies on Segment having no padding bytes, and on test values
// whose doubles survive the trip through float exactly.
bool SameSegment(const Segment& a, const Segment& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

using LiveBlockWords = std::array<uint16_t, kLiveBlockCount>;

// The block starts at register 0, so an index into the result is also the register's address.
LiveBlockWords EncodeLiveBlock(const LiveRecord& record) {
  LiveBlockWords words{};
  EncodeLive(record, kLiveBlockStart, kLiveBlockCount, words.data());
  return words;
}

LiveRecord Sample() {
  LiveRecord r;
  r.identity = kIdentityCode;
  r.map_version = kMapVersion;
  r.controller_type = 1;
  r.page_count = 10;
  r.slots_per_page = 16;
  r.range_from = -40;
  r.range_to = 400;
  r.position_valid = 1;
  r.pv = 50.25f;
  r.pv2 = -0.0f;
  r.sv = 0.1f;
  r.sensor = std::numeric_limits<float>::denorm_min();
  r.op = 100.0f;
  r.remaining_seconds = 0x89ABCDEFu;
  r.segment_index = 7;
  r.current_page = 2;
  r.program_number = 1;
  r.status_register = 0x1F;
  r.cycle = 3;
  r.phase_current_a = 16.0f;
  r.phase_current_b = 15.76f;
  r.phase_current_c = 16.19f;
  return r;
}

TEST(LiveBlockCodec, PlacesEachFieldAtItsRegister) {
  const LiveBlockWords w = EncodeLiveBlock(Sample());
  EXPECT_EQ(w[kRegIdentity], 0x4356);
  // Two's complement: 65536 - 40 = 65496, which is 0xFFD8.
  EXPECT_EQ(w[kRegRangeLow], 0xFFD8);  // -40
  EXPECT_EQ(w[kRegPv], 0x4249);        // 50.25, high word first
  EXPECT_EQ(w[kRegPv + 1], 0x0000);
  EXPECT_EQ(w[kRegRemainingSeconds], 0x89AB);
  EXPECT_EQ(w[kRegRemainingSeconds + 1], 0xCDEF);
  EXPECT_EQ(w[kRegStatus], 0x1F);
  EXPECT_EQ(w[kRegPhaseCurrentA], 0x4180);  // 16.0
}

// Whatever the wire holds comes back as it was, including values no
// controller should send: the client decides what they mean.
TEST(LiveBlockCodec, RoundTripsWhatTheWireHeld) {
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string what;
    void (*spoil)(LiveRecord&);
  };
  const std::vector<Case> cases = {
      {"ordinary", [](LiveRecord&) {}},
      {"NaN and infinities", [](LiveRecord& r) {
         r.pv = std::numeric_limits<float>::quiet_NaN();
         r.sv = kInf;
         r.op = -kInf;
       }},
      {"indices all ones", [](LiveRecord& r) {
         r.segment_index = r.current_page = r.program_number = r.cycle = r.status_register = 0xFFFF;
         r.remaining_seconds = 0xFFFFFFFFu;
         r.position_valid = 0xFFFF;
       }},
      {"range extremes", [](LiveRecord& r) {
         r.range_from = std::numeric_limits<int16_t>::min();
         r.range_to = std::numeric_limits<int16_t>::max();
       }},
  };
  for (const Case& c : cases) {
    LiveRecord sent = Sample();
    c.spoil(sent);
    const LiveBlockWords words = EncodeLiveBlock(sent);
    LiveRecord back;
    // Marker values that the sample does not hold: if DecodeLive touched a field outside the range
    // it was given, the marker would be gone.
    back.auto_manual = 9;
    back.fault_code = 8;
    DecodeLive(kLiveBlockStart, words.data(), kLiveBlockCount, &back);
    EXPECT_EQ(back.auto_manual, 9) << c.what << ": 273 is not in the block";
    EXPECT_EQ(back.fault_code, 8) << c.what << ": 2066 is not in the block";
    back.auto_manual = sent.auto_manual;
    back.fault_code = sent.fault_code;
    for (auto [a, b] : {std::pair{sent.pv, back.pv}, {sent.pv2, back.pv2}, {sent.sv, back.sv},
                        {sent.sensor, back.sensor}, {sent.op, back.op},
                        {sent.phase_current_a, back.phase_current_a},
                        {sent.phase_current_b, back.phase_current_b},
                        {sent.phase_current_c, back.phase_current_c}}) {
      EXPECT_TRUE(SameBits(a, b)) << c.what << ": " << a << " came back as " << b;
    }
    EXPECT_EQ(back.identity, sent.identity) << c.what;
    EXPECT_EQ(back.range_from, sent.range_from) << c.what;
    EXPECT_EQ(back.range_to, sent.range_to) << c.what;
    EXPECT_EQ(back.position_valid, sent.position_valid) << c.what;
    EXPECT_EQ(back.remaining_seconds, sent.remaining_seconds) << c.what;
    EXPECT_EQ(back.segment_index, sent.segment_index) << c.what;
    EXPECT_EQ(back.current_page, sent.current_page) << c.what;
    EXPECT_EQ(back.program_number, sent.program_number) << c.what;
    EXPECT_EQ(back.status_register, sent.status_register) << c.what;
    EXPECT_EQ(back.cycle, sent.cycle) << c.what;
    // Encoding again compares all 31 words at once, which also covers the fields not checked
    // singly above, such as map_version and page_count.
    EXPECT_EQ(EncodeLiveBlock(back), words) << c.what;
  }
}


// The list covers the live block whole and the two registers beyond it, and
// nothing else of the map.
TEST(LiveFields, AreTheLiveBlockAutoManualAndFaultCode) {
  for (uint16_t address = kLiveBlockStart; address < kLiveBlockStart + kLiveBlockCount; ++address) {
    EXPECT_TRUE(IsLiveRegister(address)) << address;
  }
  EXPECT_TRUE(IsLiveRegister(kRegAutoManual));
  EXPECT_TRUE(IsLiveRegister(kRegFaultCode));
  // Near misses: kLiveBlockCount is 31, the first address past the block, and 274 and 2065 sit
  // right beside the two single registers. The braces give every element the same type, which the
  // list needs.
  for (uint16_t address : {uint16_t{kLiveBlockCount}, kRegCmdProgram, kRegCommand, kRegLoadedPages,
                           uint16_t{kRegAutoManual + 1}, uint16_t{kRegFaultCode - 1}, kRegPageBuffer,
                           kRegProgramMemory}) {
    EXPECT_FALSE(IsLiveRegister(address)) << address;
  }
}

// A read may start or end inside a two-register value: the words it covers
// are the value's, and a decode takes only the values it holds whole.
TEST(LiveFields, ARangeTakesWhatItCoversAndDecodesOnlyWholeValues) {
  LiveRecord sent = Sample();
  sent.auto_manual = 1;
  sent.fault_code = 2;
  sent.pv = 50.25f;   // 0x4249 0x0000
  sent.pv2 = -2.0f;   // 0xC000 0x0000
  // The filler differs from each expected word, so a word that EncodeLive failed to write cannot
  // pass for a right one.
  uint16_t words[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  EncodeLive(sent, kRegPv + 1, 3, words);
  EXPECT_EQ(words[0], 0x0000) << "the low word of pv";
  EXPECT_EQ(words[1], 0xC000) << "the high word of pv2";
  EXPECT_EQ(words[2], 0x0000) << "the low word of pv2";

  uint16_t one = 0xAAAA;
  EncodeLive(sent, kRegAutoManual, 1, &one);
  EXPECT_EQ(one, 1);
  EncodeLive(sent, kRegFaultCode, 1, &one);
  EXPECT_EQ(one, 2);
  // Still 2 from the fault code read just before, since no listed field covers register 206.
  EncodeLive(sent, kRegLoadedPages, 1, &one);
  EXPECT_EQ(one, 2) << "a register off the list is left as it was";

  LiveRecord back;
  const LiveBlockWords block = EncodeLiveBlock(sent);
  // Covers registers 9 to 12: pv (8 and 9) starts too early, pv2 (10 and 11) fits whole, and sv
  // (12 and 13) runs past the end. Both halves left out are nonzero in the sent record, so a 0 in
  // the result means the field was not set.
  DecodeLive(kRegPv + 1, &block[kRegPv + 1], 4, &back);
  EXPECT_EQ(back.pv, 0.0f) << "half of pv is not pv";
  EXPECT_TRUE(SameBits(back.pv2, sent.pv2));
  EXPECT_EQ(back.sv, 0.0f) << "half of sv is not sv";
  const uint16_t autoManual = 1;
  DecodeLive(kRegAutoManual, &autoManual, 1, &back);
  EXPECT_EQ(back.auto_manual, 1);
  EXPECT_EQ(back.fault_code, 0);
}

// Arguments follow the member order of Segment, with the event ahead of the call fields. For a
// round trip, give a Call no event and other modes no cycles: the two share one register, and the
// unused one is dropped.
Segment Seg(SegmentMode mode, double target, double parameter, int event = 0,
                              int callProgram = 0, int callCycles = 0) {
  return Segment{target, parameter, static_cast<int32_t>(mode), event,
                                   callProgram, callCycles};
}

// Every target and parameter here is exact as a float, so decoding gives back the identical
// double; a value like 0.1 would come back changed and fail SameSegment.
Page SamplePage() {
  Page page;
  page.page = 3;
  page.cycle_count = 9999;
  page.is_first_page = 1;
  page.end_type = 2;
  page.segment_count = 5;
  page.slots[0] = Seg(SegmentMode::RampRate, 48.5, 3.25, 1);
  page.slots[1] = Seg(SegmentMode::Dwell, 0, 120000, 0);
  page.slots[2] = Seg(SegmentMode::Call, 0, 0, 0, 2, 3);
  page.slots[3] = Seg(SegmentMode::Step, 400, 0, 1);
  page.slots[4] = Seg(SegmentMode::End, 0, 0, 1);
  // A slot past segment_count holds whatever an earlier load left there.
  page.slots[9] = Seg(SegmentMode::RampTime, 25, 60000, 1);
  return page;
}

TEST(PageCodec, RoundTripsHeaderAndEverySlot) {
  struct Case {
    std::string what;
    void (*spoil)(Page&);
  };
  const std::vector<Case> cases = {
      {"ordinary", [](Page&) {}},
      {"header words the rules refuse", [](Page& p) {
         p.page = 0xFFFF;
         p.cycle_count = 0;
         p.is_first_page = 2;
         p.end_type = 7;
         // One more than the slots a page has. EncodePage and DecodePage handle all 16 slots
         // whatever this count says, so it is only a number to carry.
         p.segment_count = 17;
       }},
      {"non-Call segment with a call_program", [](Page& p) { p.slots[1].call_program = 4; }},
      {"unknown mode and event output", [](Page& p) { p.slots[0] = Seg(SegmentMode::End, 0, 0, 2); p.slots[0].mode = 0xFFFF; }},
      {"infinite and NaN floats", [](Page& p) {
         p.slots[0].target = std::numeric_limits<double>::infinity();
         p.slots[1].parameter = -std::numeric_limits<double>::infinity();
       }},
  };
  for (const Case& c : cases) {
    Page sent = SamplePage();
    c.spoil(sent);
    const PageWords words = EncodePage(sent);
    const Page back = DecodePage(words.data());
    EXPECT_EQ(back.page, sent.page) << c.what;
    EXPECT_EQ(back.cycle_count, sent.cycle_count) << c.what;
    EXPECT_EQ(back.is_first_page, sent.is_first_page) << c.what;
    EXPECT_EQ(back.end_type, sent.end_type) << c.what;
    EXPECT_EQ(back.segment_count, sent.segment_count) << c.what;
    EXPECT_EQ(words[kPageLoad], 0) << c.what << ": the load register is the buffer's action";
    // Runs over all 16 slots, so the leftover in slot 9 has to survive although segment_count is
    // 5.
    for (int s = 0; s < kSlotsPerPage; ++s) {
      EXPECT_TRUE(SameSegment(back.slots[s], sent.slots[s])) << c.what << ", slot " << s;
    }
    EXPECT_EQ(EncodePage(back), words) << c.what;
  }
  // NaN survives as a NaN (its payload is the float's).
  Page nan = SamplePage();
  nan.slots[0].parameter = std::numeric_limits<double>::quiet_NaN();
  // Only checked for being a NaN, because narrowing to float cannot keep all of a double's payload
  // bits.
  EXPECT_TRUE(std::isnan(DecodePage(EncodePage(nan).data()).slots[0].parameter));
}

TEST(PageCodec, ACallCarriesPageAndCyclesAtRatePlusThreeAndFour) {
  const PageWords words = EncodePage(SamplePage());
  // Slot 2 begins at word 6 + 2 * 7 = 20, so the page is word 25 and the cycles word 26.
  const uint16_t* call = &words[SlotAddress(0, 2)];
  EXPECT_EQ(call[kSegMode], 5);
  EXPECT_EQ(call[kSegParameter + 3], 2);
  EXPECT_EQ(call[kSegParameter + 4], 3);
  const uint16_t* ramp = &words[SlotAddress(0, 0)];
  EXPECT_EQ(ramp[kSegTarget], 0x4242);  // 48.5
  // The same offset that held the Call's cycles holds this ramp's event output.
  EXPECT_EQ(ramp[kSegParameter + 4], 1);
  EXPECT_EQ(words[kPageCycles], 9999);
}

TEST(PageCodec, APageLoadIsWhatTheBufferDecodesBack) {
  Page page = SamplePage();
  page.is_first_page = 7;  // any nonzero value goes out as 1
  const std::vector<uint16_t> words = EncodePageLoad(page);
  // 6 + 5 * 7 = 41 words, against 118 for the full page.
  ASSERT_EQ(words.size(), kPageHeaderWords + 5u * kSegmentWords);
  EXPECT_EQ(words[kPageLoad], 1);
  EXPECT_EQ(words[kPageFirst], 1);

  // Starts zeroed and is only partly overwritten by the load. Slot 9 of the page was a RampTime,
  // so reading mode 0 there later proves that the leftover was not sent.
  PageWords buffer{};
  std::copy(words.begin(), words.end(), buffer.begin());
  const Page decoded = DecodePage(buffer.data());
  EXPECT_EQ(decoded.page, 3);
  EXPECT_EQ(decoded.segment_count, 5);
  EXPECT_EQ(decoded.cycle_count, 9999);
  EXPECT_EQ(decoded.is_first_page, 1);
  EXPECT_EQ(decoded.end_type, 2);
  for (int s = 0; s < 5; ++s) {
    EXPECT_TRUE(SameSegment(decoded.slots[s], page.slots[s])) << "slot " << s;
  }
  EXPECT_EQ(decoded.slots[9].mode, 0) << "a load writes only its own slots";
}

}  // namespace
}  // namespace protocol
