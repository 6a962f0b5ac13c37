// calvion.dll against a controller that is not our code: a pymodbus server
// (tests/servers/pymodbus_controller.py) that serves the documented map with
// fixed live values.  The expected registers are written out by hand from
// docs/register-map.md, not computed with our own pack helpers.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/calvion/library_for_tests.h"
#include "tests/support/demo_pages_for_tests.h"
#include "tests/support/process.h"

namespace calvion {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;

constexpr const char* kPython = "/usr/bin/python3";

std::mutex g_mutex;
std::vector<TemperatureTelemetry> g_records;

void Keep(const TemperatureTelemetry* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(*record);
}

// pymodbus comes from the distribution (tools/install_deps.sh); without it
// these tests have no server to talk to.
bool PymodbusMissing() {
  return testsupport::RunProcess(kPython, {"-c", "import pymodbus.server.async_io"}).exitCode != 0;
}
constexpr const char* kPymodbusMissing =
    "pymodbus is missing: install python3-pymodbus, python3-serial and python3-serial-asyncio "
    "(tools/install_deps.sh) to run these tests";

// Listens until the first record comes (5 s at most), then stops: the last
// record kept, a failure noted when none came.
TemperatureTelemetry OneRecord(const DeviceApi& lib, ClientHandle client) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_records.clear();
  lock.unlock();
  EXPECT_EQ(lib.StartTelemetryListener(client, 20, &Keep), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    lock.lock();
    if (!g_records.empty() || std::chrono::steady_clock::now() > deadline) break;
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(5));
  }
  lock.unlock();
  lib.StopTelemetryListener(client);
  lock.lock();
  EXPECT_FALSE(g_records.empty()) << "no record within 5 s";
  return g_records.empty() ? TemperatureTelemetry{} : g_records.back();
}

class OutsideServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLibrarySettings();
    if (PymodbusMissing()) GTEST_SKIP() << kPymodbusMissing;
    std::string error;
    ASSERT_TRUE(server_.Start(kPython, {PYMODBUS_CONTROLLER, "0", "1"}, &error)) << error;
    client_ = lib_.CreateClient("127.0.0.1", server_.Port(), 1, 1000, 1000);
    ASSERT_EQ(lib_.Connect(client_), 1);
    probe_ = modbus_new_tcp("127.0.0.1", server_.Port());
    modbus_set_slave(probe_, 1);
    ASSERT_EQ(modbus_connect(probe_), 0);
  }
  void TearDown() override {
    if (client_ != nullptr) lib_.DestroyClient(client_);
    if (probe_ != nullptr) {
      modbus_close(probe_);
      modbus_free(probe_);
    }
  }

  // What the server holds, read by a client of its own.
  std::vector<uint16_t> Registers(int address, int count) {
    std::vector<uint16_t> words(static_cast<size_t>(count));
    EXPECT_EQ(modbus_read_registers(probe_, address, count, words.data()), count);
    return words;
  }

  const DeviceApi& lib_ = TheLibrary();
  testsupport::ServerProcess server_;
  ClientHandle client_ = nullptr;
  modbus_t* probe_ = nullptr;
};

TEST_F(OutsideServer, SetPointGoesIntoTheCommandBlock) {
  ASSERT_EQ(lib_.SetPointControl(client_, 77.5, 1), 1);
  // 201 mode, 202..203 77.5 as float32 high word first, 204 code 1.
  EXPECT_EQ(Registers(201, 4), (std::vector<uint16_t>{1, 0x429B, 0x0000, 1}));
  EXPECT_EQ(Registers(12, 2), (std::vector<uint16_t>{0x429B, 0x0000}));
  ASSERT_EQ(lib_.SetPointControl(client_, 20.0, 0), 1);
  EXPECT_EQ(Registers(273, 1), (std::vector<uint16_t>{0}));
}

TEST_F(OutsideServer, LoadProgramPutsThePageInItsRegisters) {
  ASSERT_EQ(lib_.ClearAllPages(client_), 1);
  const std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  ASSERT_EQ(lib_.LoadProgram(client_, main.data(), 8, 1, 1, 1, 2), 1);
  const std::vector<uint16_t> page = Registers(3000, 6 + 8 * 7);
  // Header: page 1, 1 cycle, first page, end type 2 (stop), 8 segments, load 0.
  EXPECT_EQ(std::vector<uint16_t>(page.begin(), page.begin() + 6),
            (std::vector<uint16_t>{1, 1, 1, 2, 8, 0}));
  auto slot = [&](int s) {
    return std::vector<uint16_t>(page.begin() + 6 + 7 * s, page.begin() + 6 + 7 * s + 7);
  };
  // RampRate to 30 ℃ at 5 ℃/min, event output on at rate + 4.
  EXPECT_EQ(slot(0), (std::vector<uint16_t>{0x41F0, 0, 0x40A0, 0, 1, 0, 1}));
  // Dwell of 120000 ms, event output on.
  EXPECT_EQ(slot(1), (std::vector<uint16_t>{0, 0, 0x47EA, 0x6000, 3, 0, 1}));
  // Step to 72 ℃ with the event output on at rate + 4.
  EXPECT_EQ(slot(4), (std::vector<uint16_t>{0x4290, 0, 0, 0, 4, 0, 1}));
  // Call of page 2 at rate + 3, three cycles at rate + 4.
  EXPECT_EQ(slot(5), (std::vector<uint16_t>{0, 0, 0, 0, 5, 2, 3}));
  // End, event output on.
  EXPECT_EQ(slot(7), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Registers(206, 1), (std::vector<uint16_t>{1}));
}

TEST_F(OutsideServer, TelemetryRecordCarriesTheServedValues) {
  const TemperatureTelemetry idle = OneRecord(lib_, client_);
  EXPECT_EQ(idle.has_pv, 1);
  EXPECT_EQ(idle.pv, 123.5);
  EXPECT_EQ(idle.pv2, 124.25);
  EXPECT_EQ(idle.sv, 130.0);
  EXPECT_EQ(idle.sensor, 123.75);
  EXPECT_EQ(idle.op, 42.5);
  EXPECT_EQ(idle.phase_current_a, 1.5);
  EXPECT_EQ(idle.phase_current_b, 2.5);
  EXPECT_EQ(idle.phase_current_c, 3.5);
  EXPECT_EQ(idle.has_phase_current_c, 1);
  EXPECT_EQ(idle.range_from, 0);
  EXPECT_EQ(idle.range_to, 400);
  EXPECT_EQ(idle.controller_type, 1);
  EXPECT_EQ(idle.has_auto_manual, 1);
  EXPECT_EQ(idle.auto_manual, 1);
  EXPECT_EQ(idle.has_fault_code, 1);
  EXPECT_EQ(idle.fault_code, 0);
  EXPECT_EQ(idle.has_status_register, 1);
  // Register 7 is 0: no program ran, so no position.
  EXPECT_EQ(idle.has_segment_index, 0);
  EXPECT_EQ(idle.has_remaining_seconds, 0);
  EXPECT_EQ(idle.has_program_number, 0);
  EXPECT_EQ(idle.has_current_page, 0);
  EXPECT_EQ(idle.has_cycle, 0);

  const std::vector<TemperatureProgramCommand> sub = testpages::SubPage();
  ASSERT_EQ(lib_.LoadProgram(client_, sub.data(), 4, 2, 1, 1, 2), 1);
  ASSERT_EQ(lib_.StartProgram(client_, 2, 1), 1);
  const TemperatureTelemetry running = OneRecord(lib_, client_);
  EXPECT_EQ(running.has_program_number, 1);
  EXPECT_EQ(running.program_number, 2);
  EXPECT_EQ(running.current_page, 2);
  EXPECT_EQ(running.segment_index, 0);
  EXPECT_EQ(running.cycle, 1);
  EXPECT_EQ(running.status_register & 1, 1);
}

// The same pymodbus controller speaking RTU through pymodbus's own RTU framer:
// over TCP, and on a serial line (a pseudo-terminal pymodbus's serial server
// opens, joined to the one the library opens).  Connect reads the identity,
// SetPointControl writes the command block and confirms it by two reads, a
// telemetry record carries the served values.
class OutsideRtuServer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ClearLibrarySettings();
    if (PymodbusMissing()) GTEST_SKIP() << kPymodbusMissing;
    const bool serial = GetParam();
    link_ = ::testing::TempDir() + "calvion-pymodbus-line-" + std::to_string(getpid());
    std::string error;
    ASSERT_TRUE(server_.Start(kPython,
                              serial ? std::vector<std::string>{PYMODBUS_CONTROLLER, "0", "1",
                                                                "--pty", link_}
                                     : std::vector<std::string>{PYMODBUS_CONTROLLER, "0", "1",
                                                                "--rtu"},
                              &error))
        << error;
    client_ = serial ? lib_.CreateClient(link_.c_str(), 19200, 1, 1000, 1000)
                     : lib_.CreateClient("rtu:127.0.0.1", server_.Port(), 1, 1000, 1000);
  }
  void TearDown() override {
    if (client_ != nullptr) lib_.DestroyClient(client_);
    std::remove(link_.c_str());
  }

  const DeviceApi& lib_ = TheLibrary();
  testsupport::ServerProcess server_;
  ClientHandle client_ = nullptr;
  std::string link_;
};

TEST_P(OutsideRtuServer, ConnectsReadsAndWrites) {
  ASSERT_EQ(lib_.Connect(client_), 1);
  ASSERT_EQ(lib_.SetPointControl(client_, 77.5, 0), 1);
  const TemperatureTelemetry record = OneRecord(lib_, client_);
  EXPECT_EQ(record.pv, 123.5);
  EXPECT_EQ(record.op, 42.5);
  EXPECT_EQ(record.phase_current_c, 3.5);
  EXPECT_EQ(record.sv, 77.5) << "the set-point written";
  EXPECT_EQ(record.has_auto_manual, 1);
  EXPECT_EQ(record.auto_manual, 0) << "the mode written";
}

INSTANTIATE_TEST_SUITE_P(Carriers, OutsideRtuServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "pty" : "tcp");
                         });

}  // namespace
}  // namespace calvion
