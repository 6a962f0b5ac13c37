#include "tests/doubles/unload_probe.h"

#include <windows.h>

namespace testdouble {
namespace {

// Windows says it itself: DLL_PROCESS_DETACH comes with a non-null reserved
// argument when the process ends, with null on FreeLibrary.  DllMain runs
// before the runtime's static destructors on detach.
bool g_processExiting = false;

}  // namespace

bool ArmUnloadProbe() { return true; }

bool UnloadProbeArmed() { return true; }

bool ProcessIsExiting() { return g_processExiting; }

}  // namespace testdouble

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) testdouble::g_processExiting = reserved != nullptr;
  return TRUE;
}
