#include "simulator/memory/file_store.h"

#include <windows.h>

#include <string>

namespace sim {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string ErrorText(const char* step) {
  const DWORD code = GetLastError();
  char text[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return std::string(step) + ": error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return ReadResult::Missing;
    SetLastError(code);
    *error = ErrorText("open");
    return ReadResult::Failed;
  }
  contents->clear();
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      *error = ErrorText("read");
      CloseHandle(file);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    contents->append(buffer, n);
  }
  CloseHandle(file);
  return ReadResult::Read;
}

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error) {
  const std::wstring temporary = Wide(path + ".tmp");
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText("create the temporary file");
    return false;
  }
  size_t done = 0;
  while (done < contents.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 20));
    if (!WriteFile(file, contents.data() + done, chunk, &n, nullptr) || n == 0) {
      *error = ErrorText("write the temporary file");
      CloseHandle(file);
      DeleteFileW(temporary.c_str());
      return false;
    }
    done += n;
  }
  if (!FlushFileBuffers(file)) {
    *error = ErrorText("flush the temporary file");
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return false;
  }
  CloseHandle(file);
  if (!MoveFileExW(temporary.c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = ErrorText("rename the temporary file");
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
