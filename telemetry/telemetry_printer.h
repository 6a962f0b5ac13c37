// Renders one telemetry record as a run of labelled fields in Chinese.
#ifndef SONDEX_TELEMETRY_TELEMETRY_PRINTER_H_
#define SONDEX_TELEMETRY_TELEMETRY_PRINTER_H_

#include <ostream>

#include "device_api/calvion_api.h"

// How the fields are laid out.  The program prints one layout only.
enum class TelemetryPrintLayout {
  SingleLine,  // every valid field in one run, separated by "   |   "
};

// Writes the valid fields of telemetry (not null) to out in layout, without a
// line start or end and without a flush.  Doubles get two decimals; the
// stream's format flags and precision are as they were on return.
void PrintTelemetryFieldsZh(std::ostream& out, const TemperatureTelemetry* telemetry,
                            TelemetryPrintLayout layout);

#endif  // SONDEX_TELEMETRY_TELEMETRY_PRINTER_H_
