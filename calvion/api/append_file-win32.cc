/*
 * Implements the append-only file on Windows handles, converting UTF-8 paths for the wide API and
 * turning error codes into one-line reasons for the caller.
 */
#include "calvion/api/append_file.h"

#include <windows.h>

#include <string>

namespace calvion {
namespace {

// The first call only measures and the second fills. Lengths are passed explicitly, so no
// terminator is counted, and empty text gives a length of 0 and an empty result.
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  }
  return wide;
}

std::string Reason(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  // System messages usually end in a full stop and a line break, which would break up the caller's
  // line: "Access is denied." becomes "Access is denied". When no text is left, the number is
  // reported instead, as in "error 5".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

AppendFile::~AppendFile() {
  if (handle_ != kClosed) CloseHandle(Handle(handle_));
}

bool AppendFile::Open(const std::string& path, bool* empty, std::string* why) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = Reason(GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    *why = Reason(GetLastError());
    CloseHandle(file);
    return false;
  }
  *empty = size.QuadPart == 0;
  // Stored only once the size is known, so a failed Open does not leave behind a handle that is
  // already closed.
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool AppendFile::Append(const std::string& text, std::string* why) {
  DWORD written = 0;
  if (!WriteFile(Handle(handle_), text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr)) {
    *why = Reason(GetLastError());
    return false;
  }
  if (written != text.size()) {
    *why = "wrote " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes";
    return false;
  }
  return true;
}

}  // namespace calvion
