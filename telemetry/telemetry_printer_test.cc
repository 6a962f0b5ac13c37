/*
 * Pins down the printer's exact text and its effect on the stream it is given. Most tests go
 * through Render, which uses a new stream with default format, and compare the whole string, so a
 * missing blank or an extra separator fails. The last three build their own stream, because they
 * check how the printer treats a format set beforehand and what it leaves behind.
 */
#include "telemetry/telemetry_printer.h"

#include <cstring>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/reference_sample.h"

namespace {

using testsupport::ReferenceSample;

constexpr const char* kFullSampleText = testsupport::kReferenceSampleText;

std::string Render(const TemperatureTelemetry& t) {
  std::ostringstream out;
  PrintTelemetryFieldsZh(out, &t, TelemetryPrintLayout::SingleLine);
  return out.str();
}

TEST(TelemetryPrinterTest, FullSampleInDisplayOrder) {
  EXPECT_EQ(kFullSampleText, Render(ReferenceSample()));
}

TEST(TelemetryPrinterTest, GapsHaveNoEffect) {
  TemperatureTelemetry t = ReferenceSample();
  // The reserved fields get conspicuous values; if either were printed, the text would differ from
  // the reference.
  t.reserved_gap = -1;
  t.reserved_tail = 0x7fffffff;
  EXPECT_EQ(kFullSampleText, Render(t));
}

TEST(TelemetryPrinterTest, ValuesWithoutTheirFlagAreNeverShown) {
  TemperatureTelemetry t;
  std::memset(&t, 0xff, sizeof t);  // every value garbage, every flag -1
  // Must come after the memset, which sets the flags along with the values.
  testsupport::SetAllFlags(t, 0);
  EXPECT_EQ("", Render(t));
}

// Each case starts from a zeroed record, sets a few fields and gives the full expected text.
// Together they cover flags other than 1, groups with some parts missing, and the separators
// between groups that are not neighbours.
TEST(TelemetryPrinterTest, GroupsAndSeparators) {
  struct GroupCase {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*set)(TemperatureTelemetry&);
    const char* text;
  };
  const std::vector<GroupCase> cases = {
      {"no flag set", [](TemperatureTelemetry&) {}, ""},
      {"one group, no separator", [](TemperatureTelemetry& t) { t.pv2 = 24.9; t.has_pv2 = 1; },
       "测量PV2: 24.90 ℃"},
      {"output in percent", [](TemperatureTelemetry& t) { t.op = 100; t.has_op = 1; }, "输出OP: 100.00 %"},
      {"flag 2 counts as set", [](TemperatureTelemetry& t) { t.pv = 1; t.has_pv = 2; }, "测量PV: 1.00 ℃"},
      {"flag -1 counts as set",
       [](TemperatureTelemetry& t) { t.remaining_seconds = 95; t.has_remaining_seconds = -1; },
       "剩余程序时间: 95 秒"},
      {"negative integer", [](TemperatureTelemetry& t) { t.cycle = -3; t.has_cycle = 1; }, "循环: -3"},
      {"range from only", [](TemperatureTelemetry& t) { t.range_from = 0; t.has_range_from = 1; },
       "量程: 0 ~ "},
      {"range to only", [](TemperatureTelemetry& t) { t.range_to = 400; t.has_range_to = 1; },
       "量程:  ~ 400"},
      {"range from before to",
       [](TemperatureTelemetry& t) {
         t.range_from = -40;
         t.range_to = 400;
         // With both ends present the lower one comes first, and as integers they get no decimals.
         t.has_range_from = t.has_range_to = 1;
       },
       "量程: -40 ~ 400"},
      {"phase B only", [](TemperatureTelemetry& t) { t.phase_current_b = 1.25; t.has_phase_current_b = 1; },
       "相电流 A/B/C:  / 1.25 / "},
      {"phase C only", [](TemperatureTelemetry& t) { t.phase_current_c = 7; t.has_phase_current_c = 1; },
       "相电流 A/B/C:  /  / 7.00"},
      {"fault 17 is a stop", [](TemperatureTelemetry& t) { t.fault_code = 17; t.has_fault_code = 1; },
       "故障码(2066): 17 [停机]"},
      {"fault -1 is a stop", [](TemperatureTelemetry& t) { t.fault_code = -1; t.has_fault_code = 1; },
       "故障码(2066): -1 [停机]"},
      {"fault 0 is no stop", [](TemperatureTelemetry& t) { t.fault_code = 0; t.has_fault_code = 1; },
       "故障码(2066): 0"},
      {"fault without its flag", [](TemperatureTelemetry& t) { t.fault_code = 17; }, ""},
      {"sv, range to and fault",
       [](TemperatureTelemetry& t) {
         t.sv = 30;
         t.range_to = 400;
         t.fault_code = 17;
         // Groups between these three are skipped, yet exactly two separators appear, one between
         // each written pair.
         t.has_sv = t.has_range_to = t.has_fault_code = 1;
       },
       "设定SV: 30.00 ℃   |   量程:  ~ 400   |   故障码(2066): 17 [停机]"},
      {"first and last groups",
       [](TemperatureTelemetry& t) {
         t.pv = 20;
         t.phase_current_a = 0.5;
         // Everything between the first and last group is absent, which must still give a single
         // separator. The unset phases B and C leave their places blank.
         t.has_pv = t.has_phase_current_a = 1;
       },
       "测量PV: 20.00 ℃   |   相电流 A/B/C: 0.50 /  / "},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemperatureTelemetry t{};
    c.set(t);
    // Render returns a std::string, so this compares characters, not pointers.
    EXPECT_EQ(c.text, Render(t));
  }
}

TEST(TelemetryPrinterTest, DoublesHaveTwoDecimalsAndNoExponent) {
  struct NumberCase {
    double value;
    const char* text;
  };
  // 25.456 shows rounding rather than cutting off. 1e20 is exactly representable as a double, so
  // all its digits are predictable, and default formatting would have written it with an exponent.
  const std::vector<NumberCase> cases = {
      {25.5, "25.50"},         {30, "30.00"},           {25.456, "25.46"},
      {123456.789, "123456.79"}, {-0.5, "-0.50"},        {0, "0.00"},
      {1e20, "100000000000000000000.00"},
  };
  for (const NumberCase& c : cases) {
    TemperatureTelemetry t{};
    // One double field is enough here, since the printer sets the number format once for all of
    // them.
    t.sensor = c.value;
    t.has_sensor = 1;
    EXPECT_EQ(std::string("传感器: ") + c.text + " ℃", Render(t)) << c.value;
  }
}

TEST(TelemetryPrinterTest, IgnoresTheNumberFormatItIsHanded) {
  std::ostringstream out;
  // Were this format to survive into the printer, 25.5 would come out as 2.550e+01.
  out << std::scientific;
  out.precision(3);
  const TemperatureTelemetry t = ReferenceSample();
  PrintTelemetryFieldsZh(out, &t, TelemetryPrintLayout::SingleLine);
  EXPECT_EQ(kFullSampleText, out.str());
}

TEST(TelemetryPrinterTest, HandsTheStreamBackWithItsFormat) {
  struct Format {
    std::ios_base::fmtflags set;
    std::streamsize precision;
  };
  // One entry already has fixed set, so a printer that merely cleared fixed on its way out would
  // fail, as would one that reset the stream to its defaults.
  const std::vector<Format> formats = {
      {std::ios_base::scientific, 3},
      {std::ios_base::showpos, 6},
      {std::ios_base::fixed | std::ios_base::showpoint, 9},
      {std::ios_base::scientific | std::ios_base::uppercase, 1},
  };
  const TemperatureTelemetry t = ReferenceSample();
  for (const Format& f : formats) {
    std::ostringstream out;
    out.setf(f.set);
    out.precision(f.precision);
    // setf adds to the flags a new stream already has, so the full set is read back here instead
    // of comparing with f.set.
    const std::ios_base::fmtflags before = out.flags();
    PrintTelemetryFieldsZh(out, &t, TelemetryPrintLayout::SingleLine);
    EXPECT_EQ(before, out.flags());
    EXPECT_EQ(f.precision, out.precision());
  }
}

TEST(TelemetryPrinterTest, DefaultFormatDoublesPrintTheSameAfterwards) {
  std::ostringstream out;
  const TemperatureTelemetry t = ReferenceSample();
  // The same two numbers are written before and after the record. A leftover fixed format with two
  // decimals would turn the second pair into "15000.00 37.50".
  out << 15000.0 << ' ' << 37.5 << '|';
  PrintTelemetryFieldsZh(out, &t, TelemetryPrintLayout::SingleLine);
  out << '|' << 15000.0 << ' ' << 37.5;
  EXPECT_EQ(std::string("15000 37.5|") + kFullSampleText + "|15000 37.5", out.str());
}

}  // namespace
