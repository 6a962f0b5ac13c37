// The two functions the library's listener calls with each telemetry sample.
#ifndef SONDEX_TELEMETRY_TELEMETRY_CALLBACKS_H_
#define SONDEX_TELEMETRY_TELEMETRY_CALLBACKS_H_

#include <cstdint>

#include "device_api/calvion_api.h"

// The interval, in milliseconds, at which both phases ask the library's
// listener for these callbacks.
constexpr std::int32_t kTelemetryIntervalMs = 1000;

// Run-phase samples printed since the run phase last set it to 0.  Changed by
// the callback only under g_printMutex; reset by the main thread only while no
// listener runs.
extern std::int32_t g_programRunTelemetrySeq;

// Monitoring: rewrites one console line in place with each sample.
void TelemetryCallback(const TemperatureTelemetry* telemetry);

// Program run: one numbered line per sample.
void TelemetryCallbackProgramRun(const TemperatureTelemetry* telemetry);

#endif  // SONDEX_TELEMETRY_TELEMETRY_CALLBACKS_H_
