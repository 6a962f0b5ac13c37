// The library's debug log: lines on standard error, each written in one
// piece so that it never splits with the program's own output.  Whether a
// line is written is decided here, by the one level QIR_SDK_LOG sets: every
// part of the library holds a DebugLog and asks it, never the environment.
//
// Thread-safety: a DebugLog is an immutable value; any thread may write
// through it.  Lines of two threads never interleave within a line.
#ifndef SONDEX_CALVION_LOG_DEBUG_LOG_H_
#define SONDEX_CALVION_LOG_DEBUG_LOG_H_

#include <sstream>
#include <string>
#include <utility>

namespace calvion {

enum class LogLevel {
  Off,
  Debug,  // one line per call and per failed transaction
  Trace,  // Debug, and every Modbus frame sent and received, in hex
};

// Reads a value of QIR_SDK_LOG: "debug" or "trace" in any case, blanks
// around it ignored; "off", "error", "warn", "info", a blank value or null
// are Off.  Anything else is Off with *warning set to one line that names
// the variable and its value ("" otherwise).
LogLevel ParseLogLevel(const char* value, std::string* warning);

// QIR_SDK_LOG as the environment holds it now; *warning as above.
LogLevel ReadLogLevel(std::string* warning);

// Writes "[calvion] " + text + "\n" at once and flushes, whatever the level:
// for the warnings about the settings themselves.
void WriteLogLine(const std::string& text);

// Where one part of the library writes its lines: the level, and the name
// of the part that writes ("link", "listener"; "" for none), which begins
// every line.
class DebugLog {
 public:
  DebugLog() = default;  // Off
  explicit DebugLog(LogLevel level, std::string name = "") : level_(level), name_(std::move(name)) {}

  // The same level under another name.
  DebugLog Named(std::string name) const { return DebugLog(level_, std::move(name)); }

  bool On() const { return level_ != LogLevel::Off; }
  bool Tracing() const { return level_ == LogLevel::Trace; }
  LogLevel Level() const { return level_; }

  // One line, when On: "[calvion] " + name + " " + text ("[calvion] " + text
  // without a name).
  void Write(const std::string& text) const;

 private:
  LogLevel level_ = LogLevel::Off;
  std::string name_;
};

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

#endif  // SONDEX_CALVION_LOG_DEBUG_LOG_H_
