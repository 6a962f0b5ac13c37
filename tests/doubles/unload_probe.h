// Tells, from a static destructor of a test double, whether the double is
// being destroyed because the program unloaded it or because the process is
// exiting with the library still loaded.  Both run the same destructors, and
// only the first one proves that the program released the library.
#ifndef SONDEX_TESTS_DOUBLES_UNLOAD_PROBE_H_
#define SONDEX_TESTS_DOUBLES_UNLOAD_PROBE_H_

namespace testdouble {

// Call once at load, from a static initialiser defined after every static
// object whose destructor asks ProcessIsExiting(): the process-exit mark must
// be set before those destructors run at exit.
bool ArmUnloadProbe();

// Whether ArmUnloadProbe succeeded: without it ProcessIsExiting knows nothing.
bool UnloadProbeArmed();

// True while the process's exit handlers run; false while the library is
// being unloaded by the program.
bool ProcessIsExiting();

}  // namespace testdouble

#endif  // SONDEX_TESTS_DOUBLES_UNLOAD_PROBE_H_
