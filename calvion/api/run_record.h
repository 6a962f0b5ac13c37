// QIR_SDK_RECORD=FILE: a record of the run, so that an operator with a real
// controller gets the furnace's history without a trace of its own.
//
// The file is UTF-8 CSV.  It is opened for append and created when missing;
// the header line is written only when the file is empty at open, so a new
// run adds to an old record rather than destroying it.  Lines:
//   the header      time_utc,pv,pv2,sv,sensor,op,status_register,...  (RecordHeader)
//   a row           one per telemetry record delivered to the program,
//                   written on the listener thread just before its callback
//   a page          "# page P: ..." and one "# page P segment I: ..." per
//                   segment, written when LoadProgram succeeded
// A row's first cell is the wall-clock time (FormatUtc); then the record's
// values in RecordHeader's order, a value whose has_ flag is 0 an empty
// cell, reals in the shortest form that reads back as the same double.
//
// Each line goes to the file in one write call on a file opened for append,
// so the kernel places it whole at the end: a killed run leaves only whole
// lines, and two clients recording into the one file interleave whole
// lines.  Nothing is buffered in the process; the operating system's cache
// is not forced to disk (a power cut may lose the last lines).
#ifndef SONDEX_CALVION_API_RUN_RECORD_H_
#define SONDEX_CALVION_API_RUN_RECORD_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "calvion/api/append_file.h"
#include "controller_protocol/page.h"
#include "device_api/calvion_api.h"

namespace calvion {

// The header line, with its newline.
std::string RecordHeader();
// "2026-12-14T21:03:07.123Z": UTC, milliseconds, for ms since 1970 (>= 0).
std::string FormatUtc(int64_t unixMs);
// One row, with its newline, for a record delivered at unixMs.
std::string RecordRow(const TemperatureTelemetry& record, int64_t unixMs);
// The page's lines, with their newlines: the header line, then a line per
// segment of the page's segment_count (at most its slots).
std::string PageLines(const protocol::Page& page);

// An open record.  Row and Page may be called from any thread at once.
class RunRecord {
 public:
  // Opens (creating) path for append and writes the header when the file is
  // empty; null with *why the system's reason when it cannot.
  static std::shared_ptr<RunRecord> Open(const std::string& path, std::string* why);

  // Each false with *why when the write failed; the record goes on.
  bool Row(const TemperatureTelemetry& record, std::chrono::system_clock::time_point at,
           std::string* why);
  bool Page(const protocol::Page& page, std::string* why);

 private:
  explicit RunRecord(AppendFile file) : file_(std::move(file)) {}
  AppendFile file_;
};

}  // namespace calvion

#endif  // SONDEX_CALVION_API_RUN_RECORD_H_
