// What the tests of the built calvion.dll share: the library loaded once by
// its export names, as the program binds it, the environment helpers, and a
// controller-sim started for a test suite.
#ifndef SONDEX_CALVION_LIBRARY_FOR_TESTS_H_
#define SONDEX_CALVION_LIBRARY_FOR_TESTS_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_api/calvion_api.h"
#include "device_api/device_api.h"
#include "platform/platform.h"
#include "tests/support/server_process.h"

namespace calvion {
namespace testing_support {

inline void SetEnv(const char* name, const char* value) { setenv(name, value, 1); }
inline void UnsetEnv(const char* name) { unsetenv(name); }

inline void ClearLibrarySettings() {
  for (const char* name : {"QIR_SDK_LOG", "QIR_SDK_SIM_FAIL"}) UnsetEnv(name);
}

template <typename Fn>
void Bind(platform::ModuleHandle module, const char* name, Fn*& out) {
  out = reinterpret_cast<Fn*>(platform::ModuleSymbol(module, name));
  ASSERT_NE(out, nullptr) << "missing export " << name;
}

// Loaded once: the program loads it once too, and unloading is not what is
// under test here.  module is null when it could not be loaded.
inline const DeviceApi& TheLibrary() {
  static DeviceApi library = [] {
    DeviceApi l;
    l.module = platform::LoadModule(CALVION_LIBRARY_PATH).module;
    if (l.module == nullptr) return l;
#define CALVION_ENTRY_POINT(Name) Bind(l.module, #Name, l.Name);
#include "device_api/entry_points.def"
    return l;
  }();
  return library;
}

// controller-sim on a free loopback port; a test fails at once when it does
// not come up.
inline std::unique_ptr<testsupport::ServerProcess> StartControllerSim(
    std::vector<std::string> arguments) {
  auto server = std::make_unique<testsupport::ServerProcess>();
  arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
  std::string error;
  EXPECT_TRUE(server->Start(CONTROLLER_SIM_PROGRAM, arguments, &error)) << error;
  return server;
}

}  // namespace testing_support
}  // namespace calvion

#endif  // SONDEX_CALVION_LIBRARY_FOR_TESTS_H_
