/*
 * Looks for the library beside the executable first and by bare name second, then fills the
 * table's entry points. LoadDeviceLibrary sets api.module, so it has to succeed before
 * BindDeviceApi is called.
 */
#include "app/library_loader.h"

#include <cstdint>
#include <string>

#include "app/message.h"
#include "platform/platform.h"
#include "telemetry/console_writer.h"

namespace {

constexpr std::uint32_t kPathBufferSize = 260;

// The executable's directory with its trailing separator, or empty when the
// path is unknown, truncated or has no separator.
std::string ExecutableDirectory() {
  char buffer[kPathBufferSize] = {};
  const std::uint32_t length = platform::ExecutablePath(buffer, kPathBufferSize);
  // The longest path accepted has 259 characters; a length equal to the buffer size counts as cut
  // off.
  if (length < 1 || length >= kPathBufferSize) return {};
  const std::string path(buffer, length);
  const std::string::size_type separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  // Keeping the separator lets the caller append the file name directly: C:\app\x.exe gives
  // C:\app\.
  return path.substr(0, separator + 1);
}

}  // namespace

bool LoadDeviceLibrary(DeviceApi& api) {
  const std::string directory = ExecutableDirectory();
  if (!directory.empty()) {
    api.module = platform::LoadModule((directory + kLibraryFileName).c_str()).module;
    if (api.module != nullptr) return true;
  }
  // The error code printed below comes from this second attempt; that of the first is dropped.
  const platform::LoadResult byName =
      platform::LoadModuleByName(kLibraryFileName, directory.empty() ? nullptr : directory.c_str());
  api.module = byName.module;
  if (api.module != nullptr) return true;
  WriteStderrLine(Message("[失败] 无法加载 calvion.dll（与 exe 同目录，且需 MinGW 运行库）。GetLastError=",
                          byName.errorCode));
  return false;
}

bool BindDeviceApi(DeviceApi& api) {
  const char* missing = BindEntryPoints(api, platform::ModuleSymbol);
  if (missing == nullptr) return true;
  WriteStderrLine(std::string("[失败] 无法取得导出函数: ") + missing);
  return false;
}
