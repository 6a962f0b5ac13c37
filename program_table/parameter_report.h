// The report of both program pages and their load arguments, printed before
// loading so that an operator can hold it against the library's debug log.
#ifndef SONDEX_PROGRAM_TABLE_PARAMETER_REPORT_H_
#define SONDEX_PROGRAM_TABLE_PARAMETER_REPORT_H_

#include <cstdint>
#include <ostream>

#include "device_api/calvion_api.h"
#include "program_table/demo_pages.h"

// Two lines: the segment's fields, then its note.
void LogProgramSegment(std::ostream& out, const char* pageTag, std::int32_t index,
                       const TemperatureProgramCommand& segment, const char* note);

// The whole report, sub page first; writes no flush.
void PrintProgramParameterReport(std::ostream& out, const MainProgramPage& mainPage,
                                 const SubProgramPage& subPage);

#endif  // SONDEX_PROGRAM_TABLE_PARAMETER_REPORT_H_
