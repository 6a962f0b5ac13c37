// The eleven exported entry points: check the handle, honour the library's
// settings, hand the command to the client's controller and log the call.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "calvion/api/client.h"
#include "calvion/api/client_registry.h"
#include "calvion/api/device_records.h"
#include "calvion/api/library_settings.h"
#include "calvion/log/debug_log.h"
#include "calvion/log/environment.h"
#include "device_api/calvion_api.h"
#include "sondex_version.h"

namespace calvion {
namespace {

// A client's debug log begins with it, so that a log says which build wrote it.
constexpr char kVersionLine[] = "calvion.dll " SONDEX_VERSION;

// Turns the pointer into a number without following it, so a handle that names no client can be
// logged too.
std::string HandleText(ClientHandle handle) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// For a handle that names no client there are no client settings to ask:
// the level as the environment holds it now (its warning was given when a
// client was created).
DebugLog LogWithoutClient() {
  std::string ignored;
  return DebugLog(ReadLogLevel(&ignored));
}

// Why an entry point that QIR_SDK_SIM_FAIL names failed.
std::string FailedBySetting() { return std::string("failure set by ") + kFailVariable; }

// Builds lines such as "Stop(client=1234) -> 0 (not connected)"; an empty note leaves out the
// brackets.
void LogCall(const DebugLog& log, const std::string& call, const std::string& result,
             const std::string& note) {
  log.Write(call + " -> " + result + (note.empty() ? "" : " (" + note + ")"));
}

// Handle is for calls that make sense without a connection: Connect, Disconnect and
// StopTelemetryListener. The calls that talk to the controller or start polling it ask for
// Connection.
enum class Needs { Handle, Connection };

// The steps every entry point but CreateClient shares; body runs only for a
// registered client that is not told to fail and, when needed, is connected.
template <typename Body>
int32_t Dispatch(const char* name, ClientHandle handle, const std::string& arguments, Needs needs,
                 Body body) {
  // Built before the handle is looked up, so that a call with an unknown handle is logged with its
  // arguments as well.
  const std::string call = std::string(name) + "(client=" + HandleText(handle) +
                           (arguments.empty() ? "" : ", " + arguments) + ")";
  // This shared_ptr keeps the client alive until the call ends, even if another thread unregisters
  // the handle meanwhile.
  std::shared_ptr<Client> client = FindClient(handle);
  if (!client) {
    LogCall(LogWithoutClient(), call, "0", "unknown client handle");
    return 0;
  }
  const DebugLog log = client->Settings().Log();
  // Checked before the connection, so an entry point told to fail gives the setting as its reason
  // even while the client is disconnected.
  if (client->Settings().Fails(name)) {
    LogCall(log, call, "0", FailedBySetting());
    return 0;
  }
  if (needs == Needs::Connection && !client->Connected()) {
    LogCall(log, call, "0", "not connected");
    return 0;
  }
  const Outcome outcome = body(*client);
  // The reason is logged on success as well as on failure; Connect uses this to report which
  // controller it reached.
  LogCall(log, call, outcome.ok ? "1" : "0", outcome.reason);
  return outcome.ok ? 1 : 0;
}

// Reads count records with no check of its own. LoadProgram calls it after a successful load, when
// PageOf has already refused a null pointer and the page has been accepted.
void LogSegments(const DebugLog& log, const TemperatureProgramCommand* commands, int32_t count,
                 int32_t page) {
  for (int32_t i = 0; i < count; ++i) {
    const TemperatureProgramCommand& c = commands[i];
    log.Write((LogLine() << "  page " << page << " segment " << i << ": target=" << c.target
                            << "  parameter=" << c.parameter << "  mode=" << c.mode
                            << "  event_output=" << c.event_output
                            << "  call_program=" << c.call_program
                            << "  call_cycles=" << c.call_cycles)
                     .Text());
  }
}

}  // namespace
}  // namespace calvion

using namespace calvion;

extern "C" {

ClientHandle CreateClient(const char* ip, int32_t port, uint8_t slaveId, int32_t connectTimeoutMs,
                          int32_t responseTimeoutMs) {
  // The environment is read again for each client, so clients created at different times can have
  // different settings. Warnings about bad values are written during this call, whatever the log
  // level.
  LibrarySettings settings = ReadLibrarySettings();
  // Made before settings is moved into the client below, so the last log line here does not depend
  // on the moved-from object.
  const DebugLog log = settings.Log();
  log.Write(kVersionLine);
  for (const std::string& line : SettingLines(settings, responseTimeoutMs)) log.Write(line);
  // slaveId is cast because uint8_t is a character type and would otherwise risk being written as
  // a character. A null ip is shown as "(null)", since a null char pointer must not be streamed as
  // text.
  const std::string call =
      (LogLine() << "CreateClient(ip=" << (ip != nullptr ? ip : "(null)") << ", port=" << port
                 << ", slaveId=" << static_cast<int>(slaveId)
                 << ", connectTimeoutMs=" << connectTimeoutMs
                 << ", responseTimeoutMs=" << responseTimeoutMs << ")")
          .Text();
  // Dispatch cannot do this check, as there is no handle yet. Returning here leaves nothing
  // registered that the caller would have to destroy.
  if (settings.Fails("CreateClient")) {
    LogCall(log, call, "null", FailedBySetting());
    return nullptr;
  }
  // A null ip becomes an empty string, so the client is not built from a null pointer.
  const ClientArguments arguments{ip != nullptr ? ip : "", port, slaveId, connectTimeoutMs,
                                  responseTimeoutMs};
  ClientHandle handle = RegisterClient(std::make_shared<Client>(arguments, std::move(settings)));
  LogCall(log, call, HandleText(handle), "");
  return handle;
}

void DestroyClient(ClientHandle client) {
  // Taking the client out of the registry first means that later calls with this handle no longer
  // find it while it shuts down. The returned pointer keeps it alive for the steps below.
  std::shared_ptr<Client> released = UnregisterClient(client);
  const std::string call = "DestroyClient(client=" + HandleText(client) + ")";
  if (!released) {
    LogCall(LogWithoutClient(), call, "done", "unknown client handle");
    return;
  }
  // Nothing of the client may run once this returns: the library may be
  // unloaded right after.
  released->StopListener();
  // Comes after StopListener, so that the connection is not closed under a listener that is still
  // running.
  released->Disconnect();
  LogCall(released->Settings().Log(), call, "done", "");
}

int32_t Connect(ClientHandle client) {
  return Dispatch("Connect", client, "", Needs::Handle, [](Client& c) {
    const ConnectionTarget& t = c.Target();
    Outcome outcome = c.Connect();
    // On success the reason is replaced by a description of the target, which Dispatch puts in
    // brackets after the result. A failure keeps the reason that the client gave.
    if (outcome.ok) {
      outcome.reason = (LogLine() << "controller at " << Describe(t.transport)
                                  << " slave " << t.slaveId << ", time-outs connect "
                                  << t.connectTimeoutMs << " ms, response "
                                  << t.responseTimeoutMs << " ms")
                           .Text();
    }
    return outcome;
  });
}

// Returns 1 for a registered client even if it was not connected, unless the settings make this
// entry point fail.
int32_t Disconnect(ClientHandle client) {
  return Dispatch("Disconnect", client, "", Needs::Handle, [](Client& c) {
    c.Disconnect();
    return Outcome::Done();
  });
}

// The body captures by reference, which works because Dispatch runs it before returning and does
// not keep it.
int32_t SetPointControl(ClientHandle client, double setPointCelsius, int32_t autoMode) {
  const std::string arguments =
      (LogLine() << "setPoint=" << setPointCelsius << ", autoMode=" << autoMode).Text();
  return Dispatch("SetPointControl", client, arguments, Needs::Connection,
                  [&](Client& c) { return c.Device().SetPoint(setPointCelsius, autoMode); });
}

int32_t LoadProgram(ClientHandle client, const TemperatureProgramCommand* commands, int32_t count,
                    int32_t programNumber, int32_t cycleCount, int32_t isFirstPage,
                    int32_t programEndType) {
  const std::string arguments =
      (LogLine() << "commands=" << (commands != nullptr ? "set" : "null") << ", count=" << count
                 << ", programNumber=" << programNumber << ", cycleCount=" << cycleCount
                 << ", isFirstPage=" << isFirstPage << ", programEndType=" << programEndType)
          .Text();
  // The client's log can be reached only inside the body, yet the segments are logged after
  // Dispatch. A non-zero result means the body ran and assigned it.
  DebugLog log;
  const int32_t result =
      Dispatch("LoadProgram", client, arguments, Needs::Connection, [&](Client& c) {
        log = c.Settings().Log();
        protocol::Page page;
        const Outcome given = PageOf(commands, count, programNumber, cycleCount, isFirstPage,
                                     programEndType, &page);
        if (!given.ok) return given;
        const Outcome loaded = c.Device().LoadPage(page);
        // The page is recorded after the controller accepted it, so a refused or failed load
        // leaves the client's record as it was.
        if (loaded.ok) c.RecordPage(page);
        return loaded;
      });
  // Logged after Dispatch so that the segment lines follow the line of the call they belong to.
  if (result != 0 && log.On()) LogSegments(log, commands, count, programNumber);
  return result;
}

int32_t StartProgram(ClientHandle client, int32_t programNumber, int32_t autoMode) {
  const std::string arguments =
      (LogLine() << "programNumber=" << programNumber << ", autoMode=" << autoMode).Text();
  return Dispatch("StartProgram", client, arguments, Needs::Connection,
                  [&](Client& c) { return c.Device().StartProgram(programNumber, autoMode); });
}

int32_t Stop(ClientHandle client) {
  return Dispatch("Stop", client, "", Needs::Connection,
                  [](Client& c) { return c.Device().StopProgram(); });
}

// The callback is logged as set or null and passed on as it is; StartListener's outcome decides
// the result.
int32_t StartTelemetryListener(ClientHandle client, int32_t intervalMs,
                               TelemetryCallbackFn* callback) {
  const std::string arguments =
      (LogLine() << "intervalMs=" << intervalMs << ", callback=" << (callback ? "set" : "null"))
          .Text();
  return Dispatch("StartTelemetryListener", client, arguments, Needs::Connection,
                  [&](Client& c) { return c.StartListener(intervalMs, callback); });
}

// Needs no connection, so a listener can still be stopped after the link is lost.
int32_t StopTelemetryListener(ClientHandle client) {
  return Dispatch("StopTelemetryListener", client, "", Needs::Handle, [](Client& c) {
    c.StopListener();
    return Outcome::Done();
  });
}

int32_t ClearAllPages(ClientHandle client) {
  return Dispatch("ClearAllPages", client, "", Needs::Connection,
                  [](Client& c) { return c.Device().ClearAllPages(); });
}

}  // extern "C"
