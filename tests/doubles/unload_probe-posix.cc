#include "tests/doubles/unload_probe.h"

#include <cstdio>

// Registers a handler run at process exit, and also when the module that
// module identifies is unloaded.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* module);

namespace testdouble {
namespace {

// A scratch stream moved past its start at load.  The C library's own
// rewind() is registered to run at process exit: a handler of this library
// would run at unload too (exit handlers of a module run when it is
// unloaded), and one left behind after an unload could no longer be called.
// Exit handlers run last registered first, so the rewind happens before the
// destructors registered earlier.
std::FILE* g_exitMark = nullptr;

}  // namespace

bool ArmUnloadProbe() {
  g_exitMark = std::tmpfile();
  if (g_exitMark == nullptr) return false;
  std::fputc('x', g_exitMark);
  std::fflush(g_exitMark);
  // Keyed to the stream, an address no module is identified by, so that no
  // unload runs it.  (A null key means the same natively, but the thread
  // sanitizer's wrapper drops the argument of such handlers.)
  return __cxa_atexit(reinterpret_cast<void (*)(void*)>(&std::rewind), g_exitMark, g_exitMark) == 0;
}

bool UnloadProbeArmed() { return g_exitMark != nullptr; }

bool ProcessIsExiting() {
  return g_exitMark != nullptr && std::ftell(g_exitMark) == 0;
}

}  // namespace testdouble
