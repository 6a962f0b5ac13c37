#include "app/program_run_phase.h"

#include <sstream>

#include "app/message.h"
#include "app/pause.h"
#include "program_table/demo_pages.h"
#include "program_table/parameter_report.h"
#include "telemetry/console_lock.h"
#include "telemetry/telemetry_callbacks.h"

namespace {

constexpr int kPauseAfterMainPageMs = 300;
constexpr int kListenerIntervalMs = 1000;

template <typename Page>
int LoadPage(const DeviceApi& api, ClientHandle client, const Page& page,
             const PageLoadParameters& load) {
  return api.LoadProgram(client, page.data(), static_cast<std::int32_t>(page.size()),
                         load.programNumber, load.cycleCount, load.isFirstPage,
                         load.programEndType);
}

std::string ParameterReport(const MainProgramPage& mainPage, const SubProgramPage& subPage) {
  std::ostringstream report;
  PrintProgramParameterReport(report, mainPage, subPage);
  return report.str();
}

void SampleRunTelemetry(const DeviceApi& api, ClientHandle client, std::int32_t seconds) {
  if (seconds == 0) {
    WriteStdoutLine("\n采样秒数为 0，跳过运行期遥测等待，直接 Stop。");
    return;
  }
  WriteStdoutLine(Message("\n--- 程序段运行中遥测（StartTelemetryListener 间隔 1000ms；共 ", seconds,
                          " 秒）---"));
  WriteStdoutLine("（关注：段索引、剩余程序时间、PV/SV、状态字 23、当前执行页等）");
  g_programRunTelemetrySeq = 0;
  const bool listening =
      api.StartTelemetryListener(client, kListenerIntervalMs, &TelemetryCallbackProgramRun) != 0;
  if (!listening) {
    WriteStderrLine(Message("[警告] 程序运行期遥测监听未启动，仅静默等待 ", seconds, " 秒。"));
  }
  PauseSeconds(seconds);
  if (listening) api.StopTelemetryListener(client);
  WriteStdoutLine(Message("\n[程序运行] 遥测阶段结束（共 ", seconds, " 秒）"));
}

}  // namespace

int RunProgramPhase(const DeviceApi& api, ClientHandle client, const RunSettings& settings,
                    const ClientTeardown& teardown) {
  const MainProgramPage mainPage = BuildMainProgramPage();
  const SubProgramPage subPage = BuildSubProgramPage();
  // Unflushed: the step line below pushes it out.
  WriteStdout(ParameterReport(mainPage, subPage));

  WriteStdoutLine(Message("\n[1/3] LoadProgram 主程序页 ", kMainPageLoad.programNumber, "（",
                          mainPage.size(), " 段） isFirstPage=1"));
  if (LoadPage(api, client, mainPage, kMainPageLoad) == 0) {
    WriteStderrLine("[失败] LoadProgram 主程序页");
    teardown();
    return 1;
  }
  WriteStdoutLine("[成功] 主程序页已写入");
  PauseMilliseconds(kPauseAfterMainPageMs);

  WriteStdoutLine(Message("\n[2/3] LoadProgram 子程序页 ", kSubPageLoad.programNumber, "（",
                          subPage.size(), " 段） isFirstPage=0"));
  if (LoadPage(api, client, subPage, kSubPageLoad) == 0) {
    WriteStderrLine("[失败] LoadProgram 子程序页");
    teardown();
    return 1;
  }
  WriteStdoutLine("[成功] 子程序页已写入");

  WriteStdoutLine(Message("\n[3/3] StartProgram(", kMainProgramPage, ", auto=", kStartProgramAuto, ")"));
  if (api.StartProgram(client, kMainProgramPage, kStartProgramAuto) == 0) {
    WriteStderrLine("[失败] StartProgram");
    teardown();
    return 1;
  }
  WriteStdoutLine("[成功] 已启动运行");

  SampleRunTelemetry(api, client, settings.sampleSeconds);

  WriteStdoutLine("\n--- Stop ---");
  if (api.Stop(client) != 0) {
    WriteStdoutLine("[成功] Stop");
  } else {
    WriteStderrLine("[失败] Stop");
  }

  ReleaseClientAndLibrary(api, client);
  WriteStdoutLine("\n=== 全流程结束（exit 0）===");
  return 0;
}
