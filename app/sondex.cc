// sondex: drives one temperature controller through the calvion library
// along a fixed script and prints every step, every outcome and the live
// telemetry.
#include "app/device_session.h"
#include "app/set_point_hold_phase.h"
#include "app/program_run_phase.h"
#include "app/run_settings.h"
#include "platform/platform.h"
#include "telemetry/console_writer.h"

int main(int argc, char** argv) {
  platform::SetConsoleUtf8();
  const RunSettings settings = ReadRunSettings(argc, argv);
  WriteStdoutLine(BannerLine());
  WriteStdoutLine(TargetLine(settings));
  WriteStdoutLine(UsageLine());

  // Each return below releases what the session holds by then.
  DeviceSession session;
  if (!session.Load()) return 1;
  if (!session.CreateClient(settings)) return 1;
  if (session.api().Connect(session.client()) == 0) {
    WriteStderrLine("[失败] Connect");
    return 1;
  }
  WriteStdoutLine("[成功] Connect");

  if (!RunSetPointHoldPhase(session, settings)) return 1;
  return RunProgramPhase(session, settings);
}
