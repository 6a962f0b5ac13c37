// The library's own environment: the names of its variables, written here
// once, and a read of one variable as the process holds it now.  Any thread.
#ifndef SONDEX_CALVION_LOG_ENVIRONMENT_H_
#define SONDEX_CALVION_LOG_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace calvion {

// QIR_SDK_LOG: how much the debug log says (debug_log.h).
constexpr char kLogVariable[] = "QIR_SDK_LOG";
// QIR_SDK_SIM_FAIL: entry points that report failure (api/library_settings.h).
constexpr char kFailVariable[] = "QIR_SDK_SIM_FAIL";
// QIR_SDK_RESPONSE_TIMEOUT_MS, QIR_SDK_REQUEST_GAP_MS, QIR_SDK_READ_RETRIES:
// a slow link's response time-out, pause before each request and read
// retries (api/library_settings.h).
constexpr char kResponseTimeoutVariable[] = "QIR_SDK_RESPONSE_TIMEOUT_MS";
constexpr char kRequestGapVariable[] = "QIR_SDK_REQUEST_GAP_MS";
constexpr char kReadRetriesVariable[] = "QIR_SDK_READ_RETRIES";
// QIR_SDK_RECORD: the file that records the run (api/run_record.h).
constexpr char kRecordVariable[] = "QIR_SDK_RECORD";

// The value, "" for a variable set to nothing, nullopt when unset.
std::optional<std::string> EnvironmentVariable(const char* name);

// text without the blanks around it: a value's blanks do not count.
std::string Trim(const std::string& text);

}  // namespace calvion

#endif  // SONDEX_CALVION_LOG_ENVIRONMENT_H_
