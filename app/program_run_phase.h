#ifndef SONDEX_APP_PROGRAM_RUN_PHASE_H_
#define SONDEX_APP_PROGRAM_RUN_PHASE_H_

#include "app/device_session.h"
#include "app/run_settings.h"

// Builds, reports and loads the two pages, starts the program, samples its
// telemetry, stops it and releases the client and the library.  Returns the
// process's exit code: 1 after a failed load or start (the release is left to
// the session's owner), else 0.
int RunProgramPhase(DeviceSession& session, const RunSettings& settings);

#endif  // SONDEX_APP_PROGRAM_RUN_PHASE_H_
