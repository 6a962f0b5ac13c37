#ifndef SONDEX_APP_MONITORING_PHASE_H_
#define SONDEX_APP_MONITORING_PHASE_H_

#include "app/client_teardown.h"
#include "app/run_settings.h"
#include "device_api/device_api.h"

// Listens to telemetry, holds the set-point for the hold time when it is
// positive, stops the listener and clears the program pages.  On a failure it
// prints the failure line, runs teardown and returns false.
bool RunMonitoringPhase(const DeviceApi& api, ClientHandle client, const RunSettings& settings,
                        const ClientTeardown& teardown);

#endif  // SONDEX_APP_MONITORING_PHASE_H_
