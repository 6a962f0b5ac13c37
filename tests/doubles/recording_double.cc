// A stand-in for the calvion library that records every call the program
// makes, with its arguments, fails the calls a test chooses and delivers the
// telemetry a test chooses.  Configured at load from the environment:
//
//   SONDEX_DOUBLE_LOG=<file>            the record (nothing is recorded without it)
//   SONDEX_DOUBLE_FAIL=<call>[,<call>]  "Name" fails every call of Name, "Name#k"
//                                       only its k-th call (counted from 1)
//   SONDEX_DOUBLE_TELEMETRY=<mode>      off (default): the listener starts, delivers nothing
//                                       full: the all-fields sample every interval
//                                       mixed: null, full, null, null, empty, again...
//                                       burst: full from two threads, every 1 to 5 ms
//   SONDEX_DOUBLE_INTERVAL_MS=<ms>      delivery interval instead of the program's
//
// The record: one line per event, fields separated by tabs,
//   <steady clock, microseconds>  <event>  <arguments>  [<bytes in hex>]
// where an event is an entry point's name, Loaded <variant>, Delivered (after
// a listener stopped: how many records and nulls it delivered), and
// Unloaded, or ExitedWhileLoaded when the program never released the library.
//
// Built in variants that lack entry points (SONDEX_DOUBLE_WITHOUT_<Name>):
// every entry point below can be left out.
#include "device_api/calvion_api.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/doubles/unload_probe.h"
#include "tests/support/reference_sample.h"

#ifndef SONDEX_DOUBLE_VARIANT
#define SONDEX_DOUBLE_VARIANT "recording"
#endif

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// ---- The record -----------------------------------------------------------

std::mutex g_logMutex;

void Record(const std::string& event, const std::string& arguments = {},
            const std::string& bytes = {}) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::lock_guard<std::mutex> lock(g_logMutex);
  const std::string path = Env("SONDEX_DOUBLE_LOG");
  if (path.empty()) return;
  // Opened per line: whatever happens to the process later, the line is kept.
  std::FILE* log = std::fopen(path.c_str(), "ab");
  if (log == nullptr) return;
  std::fprintf(log, "%lld\t%s\t%s", static_cast<long long>(micros), event.c_str(), arguments.c_str());
  if (!bytes.empty()) std::fprintf(log, "\t%s", bytes.c_str());
  std::fputc('\n', log);
  std::fclose(log);
}

template <typename... Values>
std::string Arguments(const Values&... values) {
  std::ostringstream text;
  text << std::setprecision(17);  // every double shown exactly as it arrived
  const char* separator = "";
  ((text << separator << values, separator = " "), ...);
  return text.str();
}

std::string Hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// ---- Chosen failures --------------------------------------------------------

std::mutex g_callCountMutex;
std::map<std::string, int> g_callCounts;

bool ShouldFail(const std::string& name) {
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(g_callCountMutex);
    call = ++g_callCounts[name];
  }
  std::stringstream chosen(Env("SONDEX_DOUBLE_FAIL"));
  std::string item;
  while (std::getline(chosen, item, ',')) {
    if (item == name || item == name + "#" + std::to_string(call)) return true;
  }
  return false;
}

// ---- The client -------------------------------------------------------------

int g_client;  // its address is the handle

std::string HandleNote(ClientHandle client) {
  return client == &g_client ? std::string() : std::string(" bad-handle");
}

// ---- Telemetry ----------------------------------------------------------------

enum class TelemetryMode { Off, Full, Mixed, Burst };

TelemetryMode ChosenTelemetryMode() {
  const std::string mode = Env("SONDEX_DOUBLE_TELEMETRY");
  if (mode == "full") return TelemetryMode::Full;
  if (mode == "mixed") return TelemetryMode::Mixed;
  if (mode == "burst") return TelemetryMode::Burst;
  return TelemetryMode::Off;
}

// Every field valid, flags of several nonzero values, gaps full of noise
// that must not show.
TemperatureTelemetry FullSample() {
  TemperatureTelemetry t = testsupport::ReferenceSample();
  t.reserved_gap = 0x5A5A5A5A;
  t.reserved_tail = 0x5A5A5A5A;
  t.has_pv = 1;
  t.has_pv2 = 2;
  t.has_sv = -1;
  t.has_sensor = 1;
  t.has_op = 0x100;
  t.has_status_register = 1;
  t.has_auto_manual = 1;
  t.has_segment_index = 7;
  t.has_range_to = 1;
  t.has_range_from = 1;
  t.has_remaining_seconds = 1;
  t.has_program_number = 1;
  t.has_current_page = 1;
  t.has_cycle = 1;
  t.has_controller_type = 1;
  t.has_fault_code = 1;
  t.has_phase_current_a = 1;
  t.has_phase_current_b = 1;
  t.has_phase_current_c = INT32_MIN;
  return t;
}

// Values everywhere, no flag set: shows nothing.
TemperatureTelemetry EmptySample() {
  TemperatureTelemetry t = FullSample();
  testsupport::SetAllFlags(t, 0);
  return t;
}

class Listener {
 public:
  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !threads_.empty();
  }

  void Start(TelemetryCallbackFn* callback, int intervalMs) {
    const TelemetryMode mode = ChosenTelemetryMode();
    const std::string chosenInterval = Env("SONDEX_DOUBLE_INTERVAL_MS");
    if (!chosenInterval.empty()) intervalMs = std::atoi(chosenInterval.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    records_ = 0;
    nulls_ = 0;
    const int threadCount = mode == TelemetryMode::Burst ? 2 : 1;
    for (int i = 0; i < threadCount; ++i) {
      threads_.emplace_back(&Listener::Deliver, this, callback, mode, i, intervalMs);
    }
  }

  // Returns once no callback runs any more; records what was delivered.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    Record("Delivered", Arguments("records=" + std::to_string(records_),
                                  "nulls=" + std::to_string(nulls_)));
  }

 private:
  void Deliver(TelemetryCallbackFn* callback, TelemetryMode mode, int threadIndex, int intervalMs) {
    const TemperatureTelemetry full = FullSample();
    const TemperatureTelemetry empty = EmptySample();
    std::unique_lock<std::mutex> lock(mutex_);
    for (unsigned k = 0;; ++k) {
      const int pauseMs = mode == TelemetryMode::Burst ? 1 + (k + 2 * threadIndex) % 5 : intervalMs;
      if (wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopping_; })) return;
      if (mode == TelemetryMode::Off) continue;
      const TemperatureTelemetry* record = &full;
      if (mode == TelemetryMode::Mixed) {
        static const int kPattern[] = {0, 1, 0, 0, 2};  // 0 null, 1 full, 2 empty
        const int pick = kPattern[k % 5];
        record = pick == 0 ? nullptr : pick == 1 ? &full : &empty;
      }
      if (record != nullptr) ++records_; else ++nulls_;
      lock.unlock();
      // A copy on this call's stack: the record lives only while the call runs.
      if (record != nullptr) {
        const TemperatureTelemetry sample = *record;
        callback(&sample);
      } else {
        callback(nullptr);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  int records_ = 0;
  int nulls_ = 0;
};

Listener g_listener;

// ---- Lifetime ------------------------------------------------------------------

struct Lifetime {
  Lifetime() { Record("Loaded", SONDEX_DOUBLE_VARIANT); }
  ~Lifetime() {
    // A listener still running here would call into a library that is gone.
    if (g_listener.running()) {
      Record("UnloadedWithListenerRunning");
      g_listener.Stop();
    }
    if (!testdouble::UnloadProbeArmed()) {
      Record("UnloadedOrExited");  // fails every test that expects either
    } else {
      Record(testdouble::ProcessIsExiting() ? "ExitedWhileLoaded" : "Unloaded");
    }
  }
};

Lifetime g_lifetime;
// After g_lifetime: see unload_probe.h.
const bool g_unloadProbeArmed = testdouble::ArmUnloadProbe();

}  // namespace

// ---- Entry points ------------------------------------------------------------------

#ifndef SONDEX_DOUBLE_WITHOUT_CreateClient
ClientHandle CreateClient(const char* ip, int32_t port, uint8_t slaveId, int32_t connectTimeoutMs,
                          int32_t responseTimeoutMs) {
  Record("CreateClient", Arguments(ip, port, static_cast<unsigned>(slaveId), connectTimeoutMs,
                                   responseTimeoutMs));
  return ShouldFail("CreateClient") ? nullptr : &g_client;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_DestroyClient
void DestroyClient(ClientHandle client) { Record("DestroyClient", HandleNote(client)); }
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_Connect
int32_t Connect(ClientHandle client) {
  Record("Connect", HandleNote(client));
  return ShouldFail("Connect") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_Disconnect
int32_t Disconnect(ClientHandle client) {
  Record("Disconnect", HandleNote(client));
  return ShouldFail("Disconnect") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_SetPointControl
int32_t SetPointControl(ClientHandle client, double setPointCelsius, int32_t autoMode) {
  Record("SetPointControl", Arguments(setPointCelsius, autoMode) + HandleNote(client));
  return ShouldFail("SetPointControl") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_LoadProgram
int32_t LoadProgram(ClientHandle client, const TemperatureProgramCommand* commands, int32_t count,
                    int32_t programNumber, int32_t cycleCount, int32_t isFirstPage,
                    int32_t programEndType) {
  const std::size_t size = count > 0 ? static_cast<std::size_t>(count) * sizeof *commands : 0;
  Record("LoadProgram",
         Arguments(count, programNumber, cycleCount, isFirstPage, programEndType) + HandleNote(client),
         Hex(commands, size));
  return ShouldFail("LoadProgram") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_StartProgram
int32_t StartProgram(ClientHandle client, int32_t programNumber, int32_t autoMode) {
  Record("StartProgram", Arguments(programNumber, autoMode) + HandleNote(client));
  return ShouldFail("StartProgram") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_Stop
int32_t Stop(ClientHandle client) {
  Record("Stop", HandleNote(client));
  return ShouldFail("Stop") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_StartTelemetryListener
int32_t StartTelemetryListener(ClientHandle client, int32_t intervalMs, TelemetryCallbackFn* callback) {
  Record("StartTelemetryListener", Arguments(intervalMs) + HandleNote(client));
  if (ShouldFail("StartTelemetryListener")) return 0;
  g_listener.Start(callback, intervalMs);
  return 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_StopTelemetryListener
int32_t StopTelemetryListener(ClientHandle client) {
  const bool running = g_listener.running();
  Record("StopTelemetryListener", (running ? "running" : "idle") + HandleNote(client));
  if (running) g_listener.Stop();
  return ShouldFail("StopTelemetryListener") ? 0 : 1;
}
#endif

#ifndef SONDEX_DOUBLE_WITHOUT_ClearAllPages
int32_t ClearAllPages(ClientHandle client) {
  Record("ClearAllPages", HandleNote(client));
  return ShouldFail("ClearAllPages") ? 0 : 1;
}
#endif
