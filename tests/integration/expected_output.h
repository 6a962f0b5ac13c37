// What sondex must print and pass to the library, written out independently
// of the program's own code.
#ifndef SONDEX_TESTS_INTEGRATION_EXPECTED_OUTPUT_H_
#define SONDEX_TESTS_INTEGRATION_EXPECTED_OUTPUT_H_

#include <string>
#include <vector>

#include "tests/support/reference_sample.h"

namespace integration {

// The banner, the target line (from its already formatted pieces) and the
// usage line, each with its line feed.
std::string StartupLines(const std::string& ip, const std::string& port, const std::string& slave,
                         const std::string& sampleSeconds, const std::string& holdSeconds,
                         const std::string& setPoint);

// The 34 lines printed before the first page is loaded.
std::string ParameterReport();

// Standard output of a whole run in which every call succeeds, with the
// telemetry taken out, for a positive hold, a positive sampling time and a
// set-point of 50.
std::string WholeRunWithoutTelemetry(const std::string& startupLines, int holdSeconds,
                                     int sampleSeconds);

// The bytes LoadProgram must receive for each page, in hex.
std::string MainPageBytes();
std::string SubPageBytes();

// The fields of the double's all-fields sample as the program prints them.
inline constexpr const char* kFullSampleFields = testsupport::kReferenceSampleText;

// Standard output with every well-formed telemetry piece taken out, and what
// was taken.  A piece that is broken or interrupted stays in the text.
struct SplitOutput {
  std::string messages;
  int monitoringFull = 0;   // "\r[监听] " pieces of the all-fields sample
  int monitoringEmpty = 0;  // of the sample without valid fields
  std::vector<int> runNumbers;       // the numbers of the run-phase lines, in order
  std::vector<bool> runLineIsFull;   // whether each showed the all-fields sample
};
SplitOutput SplitTelemetry(const std::string& out);

bool EndsWith(const std::string& text, const std::string& tail);

}  // namespace integration

#endif  // SONDEX_TESTS_INTEGRATION_EXPECTED_OUTPUT_H_
