// What the run record's tests share: reading a record back, a fresh file
// for each test, and a record with every field distinct and every flag set.
#ifndef SONDEX_CALVION_API_RUN_RECORD_FOR_TESTS_H_
#define SONDEX_CALVION_API_RUN_RECORD_FOR_TESTS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_api/calvion_api.h"

namespace calvion {
namespace testrecord {

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh path in the test's temporary directory.
inline std::string FreshPath(const std::string& name) {
  const std::string path =
      ::testing::TempDir() + "run_record_" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" + name + ".csv";
  std::remove(path.c_str());
  return path;
}

// Every field distinct, every flag set.
inline TemperatureTelemetry FullRecord() {
  TemperatureTelemetry t{};
  t.pv = 812.5;   t.has_pv = 1;
  t.pv2 = 0.1;    t.has_pv2 = 1;
  t.sv = 850;     t.has_sv = 1;
  t.sensor = -3.25; t.has_sensor = 1;
  t.op = 42.75;   t.has_op = 1;
  t.status_register = 17; t.has_status_register = 1;
  t.auto_manual = 1;      t.has_auto_manual = 1;
  t.segment_index = 3;    t.has_segment_index = 1;
  t.range_to = 1300;      t.has_range_to = 1;
  t.range_from = -50;     t.has_range_from = 1;
  t.remaining_seconds = 5400; t.has_remaining_seconds = 1;
  t.program_number = 2;   t.has_program_number = 1;
  t.current_page = 4;     t.has_current_page = 1;
  t.cycle = 7;            t.has_cycle = 1;
  t.controller_type = 9;  t.has_controller_type = 1;
  t.fault_code = 11;      t.has_fault_code = 1;
  t.phase_current_a = 1.5; t.has_phase_current_a = 1;
  t.phase_current_b = 2.5; t.has_phase_current_b = 1;
  t.phase_current_c = 1e-7; t.has_phase_current_c = 1;
  t.reserved_gap = 99;
  t.reserved_tail = 99;
  return t;
}

}  // namespace testrecord
}  // namespace calvion

#endif  // SONDEX_CALVION_API_RUN_RECORD_FOR_TESTS_H_
