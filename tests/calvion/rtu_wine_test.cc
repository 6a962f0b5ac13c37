// The MinGW calvion.dll under Wine on a COM port that the prefix maps to a
// pseudo-terminal, with an RTU controller on its other side
// (rtu_wine_test.sh): Connect opens COMn at 9600 8E1 and reads the
// identity, SetPointControl writes the command block and confirms it by two
// reads, and a telemetry record carries what the controller serves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "device_api/calvion_api.h"
#include "device_api/device_api.h"
#include "platform/platform.h"

namespace {

std::mutex g_mutex;
std::vector<TemperatureTelemetry> g_records;

void Keep(const TemperatureTelemetry* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(*record);
}

TEST(WineRtuLine, ConnectsOverTheComPortWritesAndReads) {
  const char* com = std::getenv("SONDEX_TEST_COM_PORT");
  ASSERT_NE(com, nullptr) << "run by rtu_wine_test.sh";
  DeviceApi lib;
  lib.module = platform::LoadModule(CALVION_LIBRARY_PATH).module;
  ASSERT_NE(lib.module, nullptr) << "cannot load " << CALVION_LIBRARY_PATH;
  const char* missing = BindEntryPoints(lib, platform::ModuleSymbol);
  ASSERT_EQ(missing, nullptr) << CALVION_LIBRARY_PATH << " lacks the entry point " << missing;

  ClientHandle client = lib.CreateClient(com, 9600, 1, 1000, 1000);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(lib.Connect(client), 1);
  EXPECT_EQ(lib.SetPointControl(client, 77.5, 0), 1);
  ASSERT_EQ(lib.StartTelemetryListener(client, 50, &Keep), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (!g_records.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(lib.StopTelemetryListener(client), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(200));
  EXPECT_EQ(lib.SetPointControl(client, 20, 1), 1) << "the port outlives the listener";
  lib.DestroyClient(client);

  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_FALSE(g_records.empty()) << "no record within 10 s";
  const TemperatureTelemetry& record = g_records.front();
  EXPECT_EQ(record.pv, 123.5);
  EXPECT_EQ(record.sv, 77.5);
  EXPECT_EQ(record.auto_manual, 0);
}

}  // namespace
