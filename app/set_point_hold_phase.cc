/*
 * Brings the controller to the point where program pages can be loaded, with an optional set-point
 * hold on the way. A listener that does not start is only a warning, while a failed
 * SetPointControl or ClearAllPages ends the phase with false.
 */
#include "app/set_point_hold_phase.h"

#include "app/message.h"
#include "app/pause.h"
#include "telemetry/console_writer.h"
#include "telemetry/telemetry_callbacks.h"

namespace {

constexpr int kAutoMode = 1;
constexpr int kPauseAfterListenerStopMs = 500;
constexpr int kPauseAfterClearMs = 200;

}  // namespace

bool RunSetPointHoldPhase(DeviceSession& session, const RunSettings& settings) {
  const DeviceApi& api = session.api();
  const ClientHandle client = session.client();
  WriteStdoutLine("\n--- 遥测监听 1s ---");
  if (api.StartTelemetryListener(client, kTelemetryIntervalMs, &TelemetryCallback) != 0) {
    WriteStdoutLine("[成功] 监听已启动");
  } else {
    WriteStderrLine("[警告] StartTelemetryListener 失败，继续");
  }

  // With a hold of 0 or less no set-point is sent at all.
  if (settings.holdSeconds > 0) {
    WriteStdoutLine(Message("\n--- 定点运行 SetPointControl（", settings.setPointCelsius,
                            " ℃，autoMode=", kAutoMode, "，保持 ", settings.holdSeconds, " s）---"));
    if (api.SetPointControl(client, settings.setPointCelsius, kAutoMode) == 0) {
      WriteStderrLine("[失败] SetPointControl");
      // The listener may still be running here; the session's ClientTeardown stops it.
      return false;
    }
    WriteStdoutLine("[成功] SetPointControl，开始计时…");
    // Telemetry keeps arriving on the listener's thread while this one sleeps.
    PauseSeconds(settings.holdSeconds);
    WriteStdoutLine("\n[成功] 定点保持阶段结束");
  }

  WriteStdoutLine("\n[预备] 停止遥测监听 …");
  // Ends this phase's listener before RunProgramPhase starts one with a different callback.
  api.StopTelemetryListener(client);
  PauseMilliseconds(kPauseAfterListenerStopMs);

  WriteStdoutLine("[预备] ClearAllPages（10 页首槽 End=0）…");
  if (api.ClearAllPages(client) == 0) {
    WriteStderrLine("[失败] ClearAllPages（不继续 LoadProgram）");
    return false;
  }
  WriteStdoutLine("[成功] ClearAllPages 完成，开始 LoadProgram。");
  PauseMilliseconds(kPauseAfterClearMs);
  return true;
}
