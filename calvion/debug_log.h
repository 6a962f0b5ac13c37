// Lines the library writes to standard error.  Each goes out in one write so
// that it never splits with the program's own output.
#ifndef SONDEX_CALVION_DEBUG_LOG_H_
#define SONDEX_CALVION_DEBUG_LOG_H_

#include <sstream>
#include <string>

namespace calvion {

// Writes "[calvion] " + text + "\n" at once and flushes.
void WriteLogLine(const std::string& text);

// Builds one log line with the stream's default number format, which is the
// format of the program's parameter report.
class LogLine {
 public:
  template <typename T>
  LogLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_DEBUG_LOG_H_
