/*
 * Writes the main page and then the sub page to the controller, starts the program, samples
 * telemetry while it runs and stops it. A failed load or start returns 1 at once, with the client
 * still held by the session. A failed Stop is printed but changes neither the release nor the exit
 * code 0.
 */
#include "app/program_run_phase.h"

#include <sstream>

#include "app/message.h"
#include "app/pause.h"
#include "program_table/demo_pages.h"
#include "program_table/parameter_report.h"
#include "telemetry/console_writer.h"
#include "telemetry/telemetry_callbacks.h"

namespace {

constexpr int kPauseAfterMainPageMs = 300;

// A template because the two pages are distinct types; it needs data() and size() from them, and
// passes the size on as the segment count. A result of 0 means failure.
template <typename Page>
int LoadPage(const DeviceSession& session, const Page& page, const PageLoadParameters& load) {
  return session.api().LoadProgram(session.client(), page.data(),
                                   static_cast<std::int32_t>(page.size()), load.programNumber,
                                   load.cycleCount, load.isFirstPage, load.programEndType);
}

std::string ParameterReport(const MainProgramPage& mainPage, const SubProgramPage& subPage) {
  std::ostringstream report;
  PrintProgramParameterReport(report, mainPage, subPage);
  return report.str();
}

// Expects seconds to be 0 or more, which ReadRunSettings ensures.
void SampleRunTelemetry(const DeviceSession& session, std::int32_t seconds) {
  if (seconds == 0) {
    WriteStdoutLine("\n采样秒数为 0，跳过运行期遥测等待，直接 Stop。");
    return;
  }
  WriteStdoutLine(Message("\n--- 程序段运行中遥测（StartTelemetryListener 间隔 ", kTelemetryIntervalMs,
                          "ms；共 ", seconds, " 秒）---"));
  WriteStdoutLine("（关注：段索引、剩余程序时间、PV/SV、状态字 23、当前执行页等）");
  // Reset before the listener starts, because the callback runs on the listener's thread and could
  // otherwise overlap with this write.
  g_programRunTelemetrySeq = 0;
  const DeviceApi& api = session.api();
  const bool listening = api.StartTelemetryListener(session.client(), kTelemetryIntervalMs,
                                                    &TelemetryCallbackProgramRun) != 0;
  if (!listening) {
    WriteStderrLine(Message("[警告] 程序运行期遥测监听未启动，仅静默等待 ", seconds, " 秒。"));
  }
  // Sleeps with or without a listener: this wait is the time the program gets to run before Stop.
  PauseSeconds(seconds);
  if (listening) api.StopTelemetryListener(session.client());
  WriteStdoutLine(Message("\n[程序运行] 遥测阶段结束（共 ", seconds, " 秒）"));
}

}  // namespace

int RunProgramPhase(DeviceSession& session, const RunSettings& settings) {
  const DeviceApi& api = session.api();
  const ClientHandle client = session.client();
  const MainProgramPage mainPage = BuildMainProgramPage();
  const SubProgramPage subPage = BuildSubProgramPage();
  // Unflushed: the step line below pushes it out.
  WriteStdout(ParameterReport(mainPage, subPage));

  WriteStdoutLine(Message("\n[1/3] LoadProgram 主程序页 ", kMainPageLoad.programNumber, "（",
                          mainPage.size(), " 段） isFirstPage=", kMainPageLoad.isFirstPage));
  if (LoadPage(session, mainPage, kMainPageLoad) == 0) {
    WriteStderrLine("[失败] LoadProgram 主程序页");
    return 1;
  }
  WriteStdoutLine("[成功] 主程序页已写入");
  PauseMilliseconds(kPauseAfterMainPageMs);

  WriteStdoutLine(Message("\n[2/3] LoadProgram 子程序页 ", kSubPageLoad.programNumber, "（",
                          subPage.size(), " 段） isFirstPage=", kSubPageLoad.isFirstPage));
  if (LoadPage(session, subPage, kSubPageLoad) == 0) {
    WriteStderrLine("[失败] LoadProgram 子程序页");
    return 1;
  }
  WriteStdoutLine("[成功] 子程序页已写入");

  WriteStdoutLine(Message("\n[3/3] StartProgram(", kMainProgramPage, ", auto=", kStartProgramAuto, ")"));
  if (api.StartProgram(client, kMainProgramPage, kStartProgramAuto) == 0) {
    WriteStderrLine("[失败] StartProgram");
    return 1;
  }
  WriteStdoutLine("[成功] 已启动运行");

  SampleRunTelemetry(session, settings.sampleSeconds);

  WriteStdoutLine("\n--- Stop ---");
  if (api.Stop(client) != 0) {
    WriteStdoutLine("[成功] Stop");
  } else {
    WriteStderrLine("[失败] Stop");
  }

  // Empties the table that api refers to and destroys the client, so no library call may follow in
  // this function. The destructor's later call finds nothing left to release.
  session.ClientTeardown();
  WriteStdoutLine("\n=== 全流程结束（exit 0）===");
  return 0;
}
