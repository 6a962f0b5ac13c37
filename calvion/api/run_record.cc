/*
 * Turns telemetry records and program pages into text and appends it to the run's file. The column
 * tables drive both the header and the rows, so a name and its value share a position. The
 * formatting functions keep no state; RunRecord's methods build the whole text first and then pass
 * it to a single Append on the file they own. Open has to come first, since the constructor is
 * private.
 */
#include "calvion/api/run_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace calvion {
namespace {

// The record's fields in the order of the header: reals first, as the
// record lays them out, then the whole numbers.
struct RealColumn {
  const char* name;
  double TemperatureTelemetry::*value;
  int32_t TemperatureTelemetry::*has;
};
struct WholeColumn {
  const char* name;
  int32_t TemperatureTelemetry::*value;
  int32_t TemperatureTelemetry::*has;
};

using T = TemperatureTelemetry;
// Table order is column order, in RecordHeader and RecordRow alike. A file that already has
// content keeps its first header, so a column added or moved here leaves later rows out of step
// with an old record.
constexpr RealColumn kLeadingReals[] = {
    {"pv", &T::pv, &T::has_pv},         {"pv2", &T::pv2, &T::has_pv2},
    {"sv", &T::sv, &T::has_sv},         {"sensor", &T::sensor, &T::has_sensor},
    {"op", &T::op, &T::has_op},
};
constexpr WholeColumn kWholes[] = {
    {"status_register", &T::status_register, &T::has_status_register},
    {"auto_manual", &T::auto_manual, &T::has_auto_manual},
    {"segment_index", &T::segment_index, &T::has_segment_index},
    {"range_to", &T::range_to, &T::has_range_to},
    {"range_from", &T::range_from, &T::has_range_from},
    {"remaining_seconds", &T::remaining_seconds, &T::has_remaining_seconds},
    {"program_number", &T::program_number, &T::has_program_number},
    {"current_page", &T::current_page, &T::has_current_page},
    {"cycle", &T::cycle, &T::has_cycle},
    {"controller_type", &T::controller_type, &T::has_controller_type},
    {"fault_code", &T::fault_code, &T::has_fault_code},
};
constexpr RealColumn kTrailingReals[] = {
    {"phase_current_a", &T::phase_current_a, &T::has_phase_current_a},
    {"phase_current_b", &T::phase_current_b, &T::has_phase_current_b},
    {"phase_current_c", &T::phase_current_c, &T::has_phase_current_c},
};

// Shortest text that reads back as the same double, whatever the process's
// locale.
std::string Real(double value) {
  // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so 32
  // leave room. to_chars writes no terminating zero, hence the string is cut at end.ptr.
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

void AppendReals(const RealColumn* columns, size_t count, const T& record, std::string* row) {
  for (size_t i = 0; i < count; ++i) {
    *row += ',';
    // The comma is written even when the flag is 0, which keeps later values under their own
    // headers.
    if (record.*columns[i].has != 0) *row += Real(record.*columns[i].value);
  }
}

// Days since 1970-01-01 as a proleptic Gregorian date.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shifted 10, which gives
  // 1970-01-01.
  days += 719468;
  // Division truncates towards zero, so negative days are lowered first to round down: -1 gives
  // era -1, not 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and each five of them from there span 153 days. January and
  // February come out as 10 and 11 and belong to the next calendar year.
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::string RecordHeader() {
  std::string header = "time_utc";
  for (const RealColumn& c : kLeadingReals) header += std::string(",") + c.name;
  for (const WholeColumn& c : kWholes) header += std::string(",") + c.name;
  for (const RealColumn& c : kTrailingReals) header += std::string(",") + c.name;
  return header + "\n";
}

std::string FormatUtc(int64_t unixMs) {
  constexpr int64_t kMsPerDay = 86400000;
  // For 1797282187123 this is day 20801 with 75787123 ms left over, which is 21:03:07.123. The
  // remainder is a time of day only for unixMs >= 0.
  const int64_t days = unixMs / kMsPerDay;
  const int64_t msOfDay = unixMs % kMsPerDay;
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(year), month, day, static_cast<int>(msOfDay / 3600000),
                static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return text;
}

std::string RecordRow(const TemperatureTelemetry& record, int64_t unixMs) {
  std::string row = FormatUtc(unixMs);
  AppendReals(kLeadingReals, std::size(kLeadingReals), record, &row);
  for (const WholeColumn& c : kWholes) {
    row += ',';
    if (record.*c.has != 0) row += std::to_string(record.*c.value);
  }
  AppendReals(kTrailingReals, std::size(kTrailingReals), record, &row);
  return row + "\n";
}

std::string PageLines(const protocol::Page& page) {
  const std::string prefix = "# page " + std::to_string(page.page);
  std::string lines = prefix + ": segments=" + std::to_string(page.segment_count) +
                      " cycles=" + std::to_string(page.cycle_count) +
                      " first=" + std::to_string(page.is_first_page) +
                      " end=" + std::to_string(page.end_type) + "\n";
  // The first line reports segment_count as the page holds it; only the loop is bounded, so a
  // negative count lists no segment and a large one stops at the last slot.
  const int32_t count =
      std::clamp<int32_t>(page.segment_count, 0, static_cast<int32_t>(page.slots.size()));
  for (int32_t i = 0; i < count; ++i) {
    const protocol::Segment& s = page.slots[static_cast<size_t>(i)];
    lines += prefix + " segment " + std::to_string(i) + ": mode=" + std::to_string(s.mode) +
             " target=" + Real(s.target) + " parameter=" + Real(s.parameter) +
             " event_output=" + std::to_string(s.event_output) +
             " call_program=" + std::to_string(s.call_program) +
             " call_cycles=" + std::to_string(s.call_cycles) + "\n";
  }
  return lines;
}

std::shared_ptr<RunRecord> RunRecord::Open(const std::string& path, std::string* why) {
  AppendFile file;
  bool empty = false;
  if (!file.Open(path, &empty, why)) return nullptr;
  if (empty && !file.Append(RecordHeader(), why)) return nullptr;
  // make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<RunRecord>(new RunRecord(std::move(file)));
}

bool RunRecord::Row(const TemperatureTelemetry& record, std::chrono::system_clock::time_point at,
                    std::string* why) {
  const int64_t unixMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return file_.Append(RecordRow(record, unixMs), why);
}

bool RunRecord::Page(const protocol::Page& page, std::string* why) {
  // All the page's lines go in one Append call, not one call per line.
  return file_.Append(PageLines(page), why);
}

}  // namespace calvion
