/*
 * Holds the text that PrintProgramParameterReport and LogProgramSegment write to an exact expected
 * form, including number format and line ends. Report and SegmentText collect that output in a
 * string stream, and the tests compare it with kExpectedReport or with single expected segments.
 * The demo pages come from BuildMainProgramPage and BuildSubProgramPage, so a change to their
 * records, to the fixed notes or to the layout shows up here and needs kExpectedReport changed
 * with it. Other tests check that records and notes agree, that the notes do not follow changed
 * records, and that nothing is flushed.
 */
#include "program_table/parameter_report.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Each of these two notes starts with a space because it follows the event_output value directly.
// The mode picks the note: mode 5 takes kCallNote, the other modes take this one.
const std::string kNonCallNote = " (非 Call：UInt16 写 rateAddr+4，仅 0/1)";
const std::string kCallNote = " (Call 段：SDK 不向 rate+4 写事件；+3=子程序页 +4=次数)";

// Must stay below the two notes: objects in one source file are initialised in order of
// declaration, and this string is built from both at start-up. The subprogram page comes first,
// although it is page 2, and each segment takes two lines, the record and then its note.
const std::string kExpectedReport =
    "\n"
    "========== 程序表参数详情（LoadProgram 前打印，便于对照 QIR_SDK_LOG=debug）==========\n"
    "字段顺序: target | parameter | mode | event_output | call_program | call_cycles\n"
    "------------------------------------------------------------------------\n"
    "[子程序页 P2] 共 4 段:\n"
    "  [子 段 0]  target=48  parameter=3  mode=1 (RampRate(升温斜率))  event_output=0" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → 斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0\n"
    "  [子 段 1]  target=0  parameter=15000  mode=3 (Dwell(恒温))  event_output=0" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → 恒温：15000ms=15s；target=0；event_output=0\n"
    "  [子 段 2]  target=40  parameter=3  mode=1 (RampRate(升温斜率))  event_output=0" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → 斜升：40℃，3℃/min；event_output=0\n"
    "  [子 段 3]  target=0  parameter=0  mode=0 (End(结束))  event_output=0" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → End：仅段类型；event_output=0；不写 float 区温度\n"
    "[主程序页 P1] 共 8 段:\n"
    "  [主 段 0]  target=30  parameter=5  mode=1 (RampRate(升温斜率))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → RampRate：30℃ @ 5℃/min；event_output=1\n"
    "  [主 段 1]  target=0  parameter=120000  mode=3 (Dwell(恒温))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → Dwell：120000ms=120s 恒温；event_output=1\n"
    "  [主 段 2]  target=50  parameter=60000  mode=2 (RampTime(定时升降温))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → RampTime：目标 50℃，60000ms 升/降温；event_output=1\n"
    "  [主 段 3]  target=0  parameter=120000  mode=3 (Dwell(恒温))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → Dwell：再恒温 120s；event_output=1\n"
    "  [主 段 4]  target=72  parameter=0  mode=4 (Step(阶跃))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → Step：阶跃至 72℃；event_output=1\n"
    "  [主 段 5]  target=0  parameter=0  mode=5 (Call(调子程序))  event_output=0" + kCallNote +
    "  call_program=2  call_cycles=3\n"
    "      → Call：调子程序页=kSubProgramPage(2)，循环 3 次；mode=5 时 event_output 字段忽略；寄存器 +3/+4\n"
    "  [主 段 6]  target=25  parameter=2  mode=1 (RampRate(升温斜率))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → RampRate：25℃ @ 2℃/min；event_output=1\n"
    "  [主 段 7]  target=0  parameter=0  mode=0 (End(结束))  event_output=1" + kNonCallNote +
    "  call_program=0  call_cycles=0\n"
    "      → End：末段 End；event_output=1；之后 SDK 可能不再填充后续槽\n"
    "------------------------------------------------------------------------\n"
    "LoadProgram 调用参数: 主—programNumber=1 cycleCount=1 isFirstPage=1 programEndType=2 (非0则设备侧多为 Stop)\n"
    "                      子—programNumber=2 cycleCount=1 isFirstPage=0 programEndType=2\n"
    "======================================================================\n";

// Counts flushes, so a test can tell the report leaves them to the next message.
class SyncCountingBuf : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  // std::endl and std::flush reach the buffer through this call. Returning 0 reports success; -1
  // would set the stream's badbit, and later output would be lost.
  int sync() override {
    ++syncs;
    return 0;
  }
};

std::string Report(const MainProgramPage& mainPage, const SubProgramPage& subPage) {
  std::ostringstream out;
  PrintProgramParameterReport(out, mainPage, subPage);
  return out.str();
}

// Label, index and note are fixed, so each expected text starts with "  [主 段 3]" and ends with "→
// note", and only the segment's own values differ between cases.
std::string SegmentText(const TemperatureProgramCommand& segment) {
  std::ostringstream out;
  LogProgramSegment(out, "主", 3, segment, "note");
  return out.str();
}

// The arguments start with mode, while the printed record starts with target and parameter; keep
// this in mind when adding cases. The braces zero the record first, so a field not set here would
// be 0.
TemperatureProgramCommand Segment(std::int32_t mode, double target, double parameter,
                                  std::int32_t eventOutput, std::int32_t callProgram,
                                  std::int32_t callCycles) {
  TemperatureProgramCommand segment{};
  segment.target = target;
  segment.parameter = parameter;
  segment.mode = mode;
  segment.event_output = eventOutput;
  segment.call_program = callProgram;
  segment.call_cycles = callCycles;
  return segment;
}

TEST(ParameterReportTest, DemoPagesGiveTheWholeReport) {
  const std::string report = Report(BuildMainProgramPage(), BuildSubProgramPage());
  EXPECT_EQ(kExpectedReport, report);
  // 34 lines are 10 of frame (blank line, title, field order, two rules, two page headings, two
  // call lines, closing line) plus 2 for each of the 12 segments.
  EXPECT_EQ(34, std::count(report.begin(), report.end(), '\n'));
}

// The note under a segment names its event output; it must agree with the
// record, except under a Call segment, whose event output is ignored.
TEST(ParameterReportTest, EachNoteAgreesWithItsSegmentsEventOutput) {
  std::istringstream report(Report(BuildMainProgramPage(), BuildSubProgramPage()));
  const std::string field = "event_output=";
  std::string segmentLine;
  std::string noteLine;
  int segments = 0;
  while (std::getline(report, segmentLine)) {
    // rfind with position 0 tests only the start of the line. Page headings start with "[" and no
    // spaces, so they are passed over too.
    if (segmentLine.rfind("  [", 0) != 0) continue;
    // Takes the note line out of the stream along with its record, so the loop always resumes at
    // the line after the pair.
    ASSERT_TRUE(std::getline(report, noteLine));
    ++segments;
    // Skipped after the count, so the Call segment is still one of the 12. Its note mentions
    // event_output without "=" and a value, so the search below would fail on it.
    if (segmentLine.find("mode=5 ") != std::string::npos) continue;
    const std::size_t inRecord = segmentLine.find(field);
    const std::size_t inNote = noteLine.find(field);
    ASSERT_NE(std::string::npos, inRecord) << segmentLine;
    ASSERT_NE(std::string::npos, inNote) << noteLine;
    // Compares the single character after "=", which is enough while the values are 0 or 1. For
    // main segment 0 both are '1'.
    EXPECT_EQ(segmentLine[inRecord + field.size()], noteLine[inNote + field.size()])
        << segmentLine << "\n" << noteLine;
  }
  // 4 subprogram segments plus 8 main ones. Without this count the test would pass if no line
  // matched the prefix.
  EXPECT_EQ(12, segments);
}

TEST(ParameterReportTest, PrintsTheRecordsItIsGivenUnderFixedNotes) {
  SubProgramPage subPage = BuildSubProgramPage();
  // The record must now show 99.5 while its note still says 48℃: the notes are fixed text, not
  // worked out from the segment.
  subPage[0].target = 99.5;
  const std::string report = Report(BuildMainProgramPage(), subPage);
  EXPECT_NE(std::string::npos,
            report.find("  [子 段 0]  target=99.5  parameter=3  mode=1 (RampRate(升温斜率))"));
  EXPECT_NE(std::string::npos, report.find("      → 斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0\n"));
}

TEST(ParameterReportTest, WritesNoFlush) {
  SyncCountingBuf buf;
  std::ostream out(&buf);
  PrintProgramParameterReport(out, BuildMainProgramPage(), BuildSubProgramPage());
  // Checking the text as well shows that the zero count below does not come from a report that
  // wrote nothing.
  EXPECT_EQ(kExpectedReport, buf.str());
  EXPECT_EQ(0, buf.syncs);
}

// Takes one segment of each kind of event note, an ordinary one and the Call. The expected text is
// written out in full instead of using the two constants, so a mistake in a constant cannot hide
// here.
TEST(LogProgramSegmentTest, SegmentLinesOfTheDemoPages) {
  std::ostringstream out;
  LogProgramSegment(out, "子", 0, BuildSubProgramPage()[0],
                    "斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0");
  LogProgramSegment(out, "主", 5, BuildMainProgramPage()[5],
                    "Call：调子程序页=kSubProgramPage(2)，循环 3 次；mode=5 时 event_output 字段忽略；寄存器 +3/+4");
  EXPECT_EQ(
      "  [子 段 0]  target=48  parameter=3  mode=1 (RampRate(升温斜率))  event_output=0 (非 Call：UInt16 写 "
      "rateAddr+4，仅 0/1)  call_program=0  call_cycles=0\n"
      "      → 斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0\n"
      "  [主 段 5]  target=0  parameter=0  mode=5 (Call(调子程序))  event_output=0 (Call 段：SDK 不向 rate+4 "
      "写事件；+3=子程序页 +4=次数)  call_program=2  call_cycles=3\n"
      "      → Call：调子程序页=kSubProgramPage(2)，循环 3 次；mode=5 时 event_output 字段忽略；寄存器 +3/+4\n",
      out.str());
}

TEST(LogProgramSegmentTest, ModesNumbersAndEventNotes) {
  struct SegmentCase {
    const char* name;
    TemperatureProgramCommand segment;
    std::string line;
  };
  // Streams print doubles with six significant digits by default: 37.5 stays as it is, 1000000
  // becomes 1e+06 and 1234567 becomes 1.23457e+06, while the demo's 120000 still prints in full.
  // The Call case holds event_output 1 to show that the note follows the mode, not the value.
  // Negative call fields print unchanged.
  const std::vector<SegmentCase> cases = {
      {"unknown mode 7", Segment(7, 1, 2, 0, 0, 0),
       "  [主 段 3]  target=1  parameter=2  mode=7 (?)  event_output=0" + kNonCallNote +
           "  call_program=0  call_cycles=0\n      → note\n"},
      {"negative mode", Segment(-1, 0, 0, 1, 0, 0),
       "  [主 段 3]  target=0  parameter=0  mode=-1 (?)  event_output=1" + kNonCallNote +
           "  call_program=0  call_cycles=0\n      → note\n"},
      {"Call note whatever event_output holds", Segment(5, 0, 0, 1, 2, 3),
       "  [主 段 3]  target=0  parameter=0  mode=5 (Call(调子程序))  event_output=1" + kCallNote +
           "  call_program=2  call_cycles=3\n      → note\n"},
      {"default double format", Segment(2, 37.5, 1000000.0, 0, 0, 0),
       "  [主 段 3]  target=37.5  parameter=1e+06  mode=2 (RampTime(定时升降温))  event_output=0" +
           kNonCallNote + "  call_program=0  call_cycles=0\n      → note\n"},
      {"six significant digits", Segment(1, 1234567.0, -0.25, 0, -4, -9),
       "  [主 段 3]  target=1.23457e+06  parameter=-0.25  mode=1 (RampRate(升温斜率))  event_output=0" +
           kNonCallNote + "  call_program=-4  call_cycles=-9\n      → note\n"},
  };
  for (const SegmentCase& c : cases) {
    // Adds the case's name to a failure message, which would otherwise show only the two texts.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line, SegmentText(c.segment));
  }
}

}  // namespace
