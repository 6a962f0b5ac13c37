/* A caller built by an MSVC-style toolchain: it includes calvion_api.h alone
 * and calls every entry point through the import library, so that each
 * call goes through the import table (__imp_Name).  msvc_caller_test.sh
 * compiles it as C and as C++ for an MSVC target and links it with
 * lld-link against calvion.lib.  It uses no C runtime, which lld-link does
 * not have here: its entry point is the process's own. */
#include "calvion_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _MSC_VER
/* MSVC-style compilers mark floating-point use with a reference to this
 * symbol, which the C runtime defines; this program links no C runtime. */
int _fltused = 0;
#endif

static void OnTelemetry(const TemperatureTelemetry* telemetry) { (void)telemetry; }

/* A constant record: one on the stack would be cleared with memset, which
 * comes from the C runtime. */
static const TemperatureProgramCommand segment = {0.0, 0.0, 0, 0, 0, 0};

int32_t CallEveryEntryPoint(ClientHandle client) {
  int32_t done = Connect(client) && SetPointControl(client, 25.0, 1) &&
                 ClearAllPages(client) && LoadProgram(client, &segment, 1, 1, 1, 1, 0) &&
                 StartProgram(client, 1, 1) && Stop(client) &&
                 StartTelemetryListener(client, 1000, OnTelemetry) &&
                 StopTelemetryListener(client);
  return Disconnect(client) && done;
}

/* Run under Wine beside calvion.dll: the loader binds the imports, and a
 * client is made and released without a controller.  Exit code 0 when
 * CreateClient returned a handle. */
int mainCRTStartup(void) {
  ClientHandle client = CreateClient("127.0.0.1", 502, 1, 1000, 1000);
  int exit_code = client != NULL ? 0 : 1;
  DestroyClient(client);
  return exit_code;
}

#ifdef __cplusplus
}
#endif
