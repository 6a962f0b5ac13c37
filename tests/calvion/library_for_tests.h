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

// Loaded once: the program loads it once too, and unloading is not what is
// under test here.  module is null when it could not be loaded or lacks an
// entry point; the first test that asks fails and says which.
inline const DeviceApi& TheLibrary() {
  static const DeviceApi library = [] {
    DeviceApi l;
    l.module = platform::LoadModule(CALVION_LIBRARY_PATH).module;
    if (l.module == nullptr) {
      ADD_FAILURE() << "cannot load " << CALVION_LIBRARY_PATH;
      return l;
    }
    if (const char* missing = BindEntryPoints(l, platform::ModuleSymbol)) {
      ADD_FAILURE() << CALVION_LIBRARY_PATH << " lacks the entry point " << missing;
      return DeviceApi{};
    }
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
