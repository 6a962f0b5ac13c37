// The program's only console writer, and the lock it writes under.
//
// The library's listener thread prints telemetry while the main thread prints
// the script's messages.  Each message is built as a whole string first and
// written under g_printMutex, so it never lands inside a telemetry line and
// never sees the temporary number format a telemetry line sets.
#ifndef SONDEX_TELEMETRY_CONSOLE_WRITER_H_
#define SONDEX_TELEMETRY_CONSOLE_WRITER_H_

#include <mutex>
#include <string>

extern std::mutex g_printMutex;

// text, a line feed and a flush of standard output, in one piece.
void WriteStdoutLine(const std::string& text);

// text, a line feed and a flush of standard error, in one piece.
void WriteStderrLine(const std::string& text);

// text on standard output, unflushed: the next flushed line pushes it out.
void WriteStdout(const std::string& text);

#endif  // SONDEX_TELEMETRY_CONSOLE_WRITER_H_
