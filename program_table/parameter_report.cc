/*
 * Writes both program pages and their load arguments to a stream as text.
 * PrintProgramParameterReport runs LogPage for the sub page and then the main page; LogPage pairs
 * record i with note i and passes them to LogProgramSegment. Field values come from the pages
 * given, while the notes and load arguments are constants, so a page with other contents would
 * print beside notes that don't describe it.
 */
#include "program_table/parameter_report.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <string>

#include "program_table/segment_mode.h"

namespace {

// One fixed note per segment, printed whatever the record holds.
constexpr const char* kSubPageNotes[] = {
    "斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0",
    "恒温：15000ms=15s；target=0；event_output=0",
    "斜升：40℃，3℃/min；event_output=0",
    "End：仅段类型；event_output=0；不写 float 区温度",
};

// Matched to the main page by position. The numbers are typed into the text, so a change in
// BuildMainProgramPage or kSubProgramPage needs the same edit here.
constexpr const char* kMainPageNotes[] = {
    "RampRate：30℃ @ 5℃/min；event_output=1",
    "Dwell：120000ms=120s 恒温；event_output=1",
    "RampTime：目标 50℃，60000ms 升/降温；event_output=1",
    "Dwell：再恒温 120s；event_output=1",
    "Step：阶跃至 72℃；event_output=1",
    "Call：调子程序页=kSubProgramPage(2)，循环 3 次；mode=5 时 event_output 字段忽略；寄存器 +3/+4",
    "RampRate：25℃ @ 2℃/min；event_output=1",
    "End：末段 End；event_output=1；之后 SDK 可能不再填充后续槽",
};

// LogPage indexes the notes by the page's size, so a shorter list would be read past its end.
// These checks compare counts, not wording or order.
static_assert(std::size(kSubPageNotes) == std::tuple_size<SubProgramPage>::value);
static_assert(std::size(kMainPageNotes) == std::tuple_size<MainProgramPage>::value);

template <typename Page, std::size_t N>
void LogPage(std::ostream& out, const char* heading, const char* pageTag,
             std::int32_t programNumber, const Page& page, const char* const (&notes)[N]) {
  // The heading arrives with its bracket open; the program number and the closing bracket complete
  // it.
  out << heading << programNumber << "] 共 " << page.size() << " 段:\n";
  for (std::size_t i = 0; i < page.size(); ++i) {
    LogProgramSegment(out, pageTag, static_cast<std::int32_t>(i), page[i], notes[i]);
  }
}

}  // namespace

void LogProgramSegment(std::ostream& out, const char* pageTag, std::int32_t index,
                       const TemperatureProgramCommand& segment, const char* note) {
  // Chooses the explanatory text alone: event_output is printed as stored, even for a Call.
  // Indexes count from 0, so the main page's Call appears as segment 5.
  const bool isCall = segment.mode == static_cast<std::int32_t>(SegmentMode::Call);
  out << "  [" << pageTag << " 段 " << index << "]  "
      << "target=" << segment.target
      << "  parameter=" << segment.parameter
      << "  mode=" << segment.mode << " (" << SegmentModeName(segment.mode) << ")"
      << "  event_output=" << segment.event_output
      << (isCall ? " (Call 段：SDK 不向 rate+4 写事件；+3=子程序页 +4=次数)"
                 : " (非 Call：UInt16 写 rateAddr+4，仅 0/1)")
      << "  call_program=" << segment.call_program
      << "  call_cycles=" << segment.call_cycles
      << "\n      → " << note
      << "\n";
}

void PrintProgramParameterReport(std::ostream& out, const MainProgramPage& mainPage,
                                 const SubProgramPage& subPage) {
  const std::string rule(72, '-');
  out << "\n"
      << "========== 程序表参数详情（LoadProgram 前打印，便于对照 QIR_SDK_LOG=debug）==========\n"
      << "字段顺序: target | parameter | mode | event_output | call_program | call_cycles\n"
      << rule << "\n";
  // The sub page goes first, the reverse of the parameter order.
  LogPage(out, "[子程序页 P", "子", kSubPageLoad.programNumber, subPage, kSubPageNotes);
  LogPage(out, "[主程序页 P", "主", kMainPageLoad.programNumber, mainPage, kMainPageNotes);
  out << rule << "\n"
      << "LoadProgram 调用参数: 主—programNumber=" << kMainPageLoad.programNumber
      << " cycleCount=" << kMainPageLoad.cycleCount
      << " isFirstPage=" << kMainPageLoad.isFirstPage
      << " programEndType=" << kMainPageLoad.programEndType
      << " (非0则设备侧多为 Stop)\n"
      << std::string(22, ' ') << "子—programNumber=" << kSubPageLoad.programNumber
      << " cycleCount=" << kSubPageLoad.cycleCount
      << " isFirstPage=" << kSubPageLoad.isFirstPage
      << " programEndType=" << kSubPageLoad.programEndType << "\n"
      << std::string(70, '=') << "\n";
}
