#ifndef SONDEX_APP_SET_POINT_HOLD_PHASE_H_
#define SONDEX_APP_SET_POINT_HOLD_PHASE_H_

#include "app/device_session.h"
#include "app/run_settings.h"

// Listens to telemetry, holds the set-point for the hold time when it is
// positive, stops the listener and clears the program pages.  On a failure it
// prints the failure line and returns false, leaving the release to the
// session's owner.
bool RunSetPointHoldPhase(DeviceSession& session, const RunSettings& settings);

#endif  // SONDEX_APP_SET_POINT_HOLD_PHASE_H_
