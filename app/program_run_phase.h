#ifndef SONDEX_APP_PROGRAM_RUN_PHASE_H_
#define SONDEX_APP_PROGRAM_RUN_PHASE_H_

#include "app/client_teardown.h"
#include "app/run_settings.h"
#include "device_api/device_api.h"

// Builds, reports and loads the two pages, starts the program, samples its
// telemetry, stops it and releases the client and the library.  Returns the
// process's exit code: 1 after a failed load or start (teardown done), else 0.
int RunProgramPhase(const DeviceApi& api, ClientHandle client, const RunSettings& settings,
                    const ClientTeardown& teardown);

#endif  // SONDEX_APP_PROGRAM_RUN_PHASE_H_
