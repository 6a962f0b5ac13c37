/*
 * Builds the text and the page data that a run of sondex is expected to produce, and takes the
 * telemetry out of real output. Two constant tables of segments feed both the printed parameter
 * report and the hex page bytes, so the two agree on modes and calls. WholeRunWithoutTelemetry
 * joins the startup lines, the report and the step messages in the order of a run. SplitTelemetry
 * goes the other way: it counts and removes the sample pieces and leaves the messages, which can
 * then be compared with that text.
 */
#include "tests/integration/expected_output.h"

#include <cstdint>
#include <cstring>

namespace integration {
namespace {

// event_output of the main page's ramp and dwell segments (0, 1, 2, 3, 6) is
// ours to choose; the pages carry 1 there, as the notes under them say.
constexpr int kOpenEventOutput = 1;

// One program segment, held twice: the numbers go into the page bytes, the texts into the report.
// Nothing ties target and parameter to their texts, so 30.0 and "30" have to be changed together.
// The tables fill the fields by position, so their order matters too.
struct Segment {
  int mode;
  double target;
  double parameter;
  int eventOutput;
  int callProgram;
  int callCycles;
  // As the report shows them.
  const char* targetText;
  const char* parameterText;
  const char* modeName;
  const char* note;
};

// The position in the table is the segment number shown in the report. The parameter's meaning
// follows the mode: ℃/min for RampRate, milliseconds for Dwell and RampTime. The count of eight is
// also written out in the report and step texts, so a new row means changing those as well.
const Segment kMainPage[] = {
    {1, 30.0, 5.0, kOpenEventOutput, 0, 0, "30", "5", "RampRate(升温斜率)",
     "RampRate：30℃ @ 5℃/min；event_output=1"},
    {3, 0.0, 120000.0, kOpenEventOutput, 0, 0, "0", "120000", "Dwell(恒温)",
     "Dwell：120000ms=120s 恒温；event_output=1"},
    {2, 50.0, 60000.0, kOpenEventOutput, 0, 0, "50", "60000", "RampTime(定时升降温)",
     "RampTime：目标 50℃，60000ms 升/降温；event_output=1"},
    {3, 0.0, 120000.0, kOpenEventOutput, 0, 0, "0", "120000", "Dwell(恒温)",
     "Dwell：再恒温 120s；event_output=1"},
    {4, 72.0, 0.0, 1, 0, 0, "72", "0", "Step(阶跃)", "Step：阶跃至 72℃；event_output=1"},
    {5, 0.0, 0.0, 0, 2, 3, "0", "0", "Call(调子程序)",
     "Call：调子程序页=kSubProgramPage(2)，循环 3 次；mode=5 时 event_output 字段忽略；寄存器 +3/+4"},
    {1, 25.0, 2.0, kOpenEventOutput, 0, 0, "25", "2", "RampRate(升温斜率)",
     "RampRate：25℃ @ 2℃/min；event_output=1"},
    {0, 0.0, 0.0, 1, 0, 0, "0", "0", "End(结束)",
     "End：末段 End；event_output=1；之后 SDK 可能不再填充后续槽"},
};

// The page that segment 5 of the main page calls three times. Its four rows are likewise counted
// in fixed texts below.
const Segment kSubPage[] = {
    {1, 48.0, 3.0, 0, 0, 0, "48", "3", "RampRate(升温斜率)",
     "斜升：目标 48℃，斜率 3℃/min；event_output=0→rate+4 写 0"},
    {3, 0.0, 15000.0, 0, 0, 0, "0", "15000", "Dwell(恒温)", "恒温：15000ms=15s；target=0；event_output=0"},
    {1, 40.0, 3.0, 0, 0, 0, "40", "3", "RampRate(升温斜率)", "斜升：40℃，3℃/min；event_output=0"},
    {0, 0.0, 0.0, 0, 0, 0, "0", "0", "End(结束)", "End：仅段类型；event_output=0；不写 float 区温度"},
};

// N comes from the array itself, so the loop covers the whole table. The wording after
// event_output depends on the mode: 5, the call, has its own remark. Each segment gives two lines,
// the fields and then an arrow with the note.
template <std::size_t N>
std::string ReportPage(const char* tag, const Segment (&page)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    const Segment& s = page[i];
    text += std::string("  [") + tag + " 段 " + std::to_string(i) + "]  target=" + s.targetText +
            "  parameter=" + s.parameterText + "  mode=" + std::to_string(s.mode) + " (" + s.modeName +
            ")  event_output=" + std::to_string(s.eventOutput) +
            (s.mode == 5 ? " (Call 段：SDK 不向 rate+4 写事件；+3=子程序页 +4=次数)"
                         : " (非 Call：UInt16 写 rateAddr+4，仅 0/1)") +
            "  call_program=" + std::to_string(s.callProgram) +
            "  call_cycles=" + std::to_string(s.callCycles) + "\n      → " + s.note + "\n";
  }
  return text;
}

// Little-endian bytes in hex, whatever the host's order.
void AppendHex(std::string& hex, std::uint64_t value, int bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    // Byte i counts from the low end, while within a byte the high digit comes first: 0x4356 in
    // two bytes gives "5643". bytes must not be above 8, since a shift by 64 or more is undefined.
    const unsigned byte = static_cast<unsigned>(value >> (8 * i)) & 0xFF;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
}

// Writes the bit pattern, not a decimal text: 30.0 is 0x403E000000000000 and becomes
// "0000000000003e40". The assertion stops the build where a double is not 64 bits wide.
void AppendDouble(std::string& hex, double value) {
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  AppendHex(hex, bits, 8);
}

// Going through the unsigned type keeps a negative value's 32-bit pattern, so -1 gives "ffffffff".
void AppendInt32(std::string& hex, std::int32_t value) {
  AppendHex(hex, static_cast<std::uint32_t>(value), 4);
}

// Each segment takes two doubles and four 32-bit integers, 32 bytes or 64 hex digits, with no
// padding. The main page is therefore 512 digits long and the sub page 256. The order is the one
// the report names in its heading.
template <std::size_t N>
std::string PageBytes(const Segment (&page)[N]) {
  std::string hex;
  for (const Segment& s : page) {
    AppendDouble(hex, s.target);
    AppendDouble(hex, s.parameter);
    AppendInt32(hex, s.mode);
    AppendInt32(hex, s.eventOutput);
    AppendInt32(hex, s.callProgram);
    AppendInt32(hex, s.callCycles);
  }
  return hex;
}

// Takes a well-formed piece that starts at at: prefix, one of the two known
// field runs, suffix.  Returns its length and which run it held, or 0.
std::size_t MatchPiece(const std::string& out, std::size_t at, const std::string& prefix,
                       const std::string& suffix, bool& full) {
  // at must not lie beyond the end of out, or compare throws. Text that runs out in the middle of
  // the prefix just compares unequal.
  if (out.compare(at, prefix.size(), prefix) != 0) return 0;
  const std::size_t fields = at + prefix.size();
  const std::string fullTail = kFullSampleFields + suffix;
  if (out.compare(fields, fullTail.size(), fullTail) == 0) {
    full = true;
    return prefix.size() + fullTail.size();
  }
  // The other known run is empty: the suffix follows the prefix directly. When neither run fits,
  // full keeps the caller's value and 0 is returned.
  if (out.compare(fields, suffix.size(), suffix) == 0) {
    full = false;
    return prefix.size() + suffix.size();
  }
  return 0;
}

}  // namespace

// The values are inserted as the strings they come in, without parsing or rounding, so they have
// to be spelled as the program prints them.
std::string StartupLines(const std::string& ip, const std::string& port, const std::string& slave,
                         const std::string& sampleSeconds, const std::string& holdSeconds,
                         const std::string& setPoint) {
  return "=== sondex（监听→定点→ClearAllPages→LoadProgram→Start→采样→Stop）===\n"
         "目标: " + ip + ":" + port + "  从站=" + slave + "  程序运行后采样=" + sampleSeconds +
         "s  定点保持=" + holdSeconds + "s @" + setPoint + "℃\n"
         "用法: sondex.exe [IP] [端口] [从站] [采样秒数] [定点保持秒] [定点设定℃]\n";
}

// The sub page is printed before the main page, although the main page is loaded first.
std::string ParameterReport() {
  const std::string hyphens(72, '-');
  return "\n"
         "========== 程序表参数详情（LoadProgram 前打印，便于对照 QIR_SDK_LOG=debug）==========\n"
         "字段顺序: target | parameter | mode | event_output | call_program | call_cycles\n" +
         hyphens + "\n" +
         "[子程序页 P2] 共 4 段:\n" + ReportPage("子", kSubPage) +
         "[主程序页 P1] 共 8 段:\n" + ReportPage("主", kMainPage) +
         hyphens + "\n" +
         "LoadProgram 调用参数: 主—programNumber=1 cycleCount=1 isFirstPage=1 programEndType=2 "
         "(非0则设备侧多为 Stop)\n"
         "                      子—programNumber=2 cycleCount=1 isFirstPage=0 programEndType=2\n" +
         std::string(70, '=') + "\n";
}

// Only the two durations and the startup lines vary. The set-point 50 ℃ is fixed text, so the
// result fits runs with that set-point. No sample lines are included, only the messages around
// them.
std::string WholeRunWithoutTelemetry(const std::string& startupLines, int holdSeconds,
                                     int sampleSeconds) {
  const std::string hold = std::to_string(holdSeconds);
  const std::string sample = std::to_string(sampleSeconds);
  return startupLines +
         "[成功] Connect\n"
         "\n--- 遥测监听 1s ---\n"
         "[成功] 监听已启动\n"
         "\n--- 定点运行 SetPointControl（50 ℃，autoMode=1，保持 " + hold + " s）---\n"
         "[成功] SetPointControl，开始计时…\n"
         "\n[成功] 定点保持阶段结束\n"
         "\n[预备] 停止遥测监听 …\n"
         "[预备] ClearAllPages（10 页首槽 End=0）…\n"
         "[成功] ClearAllPages 完成，开始 LoadProgram。\n" +
         ParameterReport() +
         "\n[1/3] LoadProgram 主程序页 1（8 段） isFirstPage=1\n"
         "[成功] 主程序页已写入\n"
         "\n[2/3] LoadProgram 子程序页 2（4 段） isFirstPage=0\n"
         "[成功] 子程序页已写入\n"
         "\n[3/3] StartProgram(1, auto=1)\n"
         "[成功] 已启动运行\n"
         "\n--- 程序段运行中遥测（StartTelemetryListener 间隔 1000ms；共 " + sample + " 秒）---\n"
         "（关注：段索引、剩余程序时间、PV/SV、状态字 23、当前执行页等）\n"
         "\n[程序运行] 遥测阶段结束（共 " + sample + " 秒）\n"
         "\n--- Stop ---\n"
         "[成功] Stop\n"
         "\n=== 全流程结束（exit 0）===\n";
}

std::string MainPageBytes() { return PageBytes(kMainPage); }
std::string SubPageBytes() { return PageBytes(kSubPage); }

SplitOutput SplitTelemetry(const std::string& out) {
  static const std::string kMonitoringPrefix = "\r[监听] ";
  static const std::string kRunPrefix = "[程序运行 第";
  static const std::string kRunMiddle = "次采样] ";
  SplitOutput split;
  std::size_t at = 0;
  while (at < out.size()) {
    bool full = false;
    // A length of 0 means no match. A monitoring piece starts with a carriage return and ends in
    // four spaces, so it may stand anywhere, not only at the start of a line.
    if (std::size_t length = MatchPiece(out, at, kMonitoringPrefix, "    ", full)) {
      ++(full ? split.monitoringFull : split.monitoringEmpty);
      at += length;
      continue;
    }
    // A run-phase line is whole: it begins where a line begins.
    const bool lineStart = at == 0 || out[at - 1] == '\n';
    if (lineStart && out.compare(at, kRunPrefix.size(), kRunPrefix) == 0) {
      std::size_t digits = at + kRunPrefix.size();
      std::size_t end = digits;
      while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
      // At least one digit is needed, and at most eight are taken, so stoi below can't overflow an
      // int.
      if (end > digits && end - digits < 9) {
        if (std::size_t length = MatchPiece(out, end, kRunMiddle, "\n", full)) {
          // The two lists grow together: entry i of each describes the same sample line.
          split.runNumbers.push_back(std::stoi(out.substr(digits, end - digits)));
          split.runLineIsFull.push_back(full);
          at = end + length;
          continue;
        }
      }
    }
    // What fits no known piece goes over byte by byte, so multi-byte characters come out whole. A
    // damaged or half-written sample line also ends up in the messages, where a comparison shows
    // it.
    split.messages += out[at++];
  }
  return split;
}

// The size check has to come first: without it the unsigned subtraction would wrap for a tail
// longer than the text. An empty tail fits any text.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace integration
