/*
 * Reads whole files and replaces them through a temporary file, using Win32 calls. UTF-8 paths are
 * widened before they reach the system. Failures travel through the thread's last-error code, so
 * the message has to be built before another call can overwrite it. A replace writes, flushes and
 * closes the temporary file before moving it over the target, and a failure on the way stops it
 * there.
 */
#include "simulator/memory/file_store.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace sim {
namespace {

// Converts in two passes: the first call, without a buffer, returns the length in wide characters,
// and the second fills a string of that size.
std::wstring Wide(const std::string& utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string ErrorText(const char* step) {
  const DWORD code = GetLastError();
  // Zeroed so that, if the system has no text for the code, the message stays empty and only the
  // number is reported.
  char text[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message(text);
  // System messages end in a line break, but callers are promised a single line.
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
    // Puts the code back for ErrorText, which reads it through GetLastError.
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
    // A successful read of 0 bytes marks the end of the file.
    if (n == 0) break;
    contents->append(buffer, n);
  }
  CloseHandle(file);
  return ReadResult::Read;
}

void* SystemFileCalls::CreateFileW(const wchar_t* path, unsigned long access, unsigned long disposition) {
  return ::CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
int SystemFileCalls::WriteFile(void* file, const void* data, unsigned long size, unsigned long* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}
int SystemFileCalls::FlushFileBuffers(void* file) { return ::FlushFileBuffers(file); }
int SystemFileCalls::CloseHandle(void* file) { return ::CloseHandle(file); }
int SystemFileCalls::MoveFileExW(const wchar_t* from, const wchar_t* to, unsigned long flags) {
  return ::MoveFileExW(from, to, flags);
}
int SystemFileCalls::DeleteFileW(const wchar_t* path) { return ::DeleteFileW(path); }

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error) {
  SystemFileCalls system;
  return ReplaceFileDurably(path, contents, error, &system);
}

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error,
                        FileCalls* calls) {
  const std::wstring temporary = Wide(path + ".tmp");
  // Each failure is told from GetLastError before the clean-up calls can
  // change it.
  const auto fail = [&](const char* step, HANDLE file) {
    *error = ErrorText(step);
    // INVALID_HANDLE_VALUE means there is nothing left to close. An open handle must be closed
    // before the delete, since the file was opened without sharing.
    if (file != INVALID_HANDLE_VALUE) calls->CloseHandle(file);
    calls->DeleteFileW(temporary.c_str());
    return false;
  };
  // CREATE_ALWAYS empties a temporary file left by a process that was killed.
  HANDLE file = calls->CreateFileW(temporary.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText("create the temporary file");
    return false;
  }
  size_t done = 0;
  while (done < contents.size()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit size, so the data goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes writes of 1, 1 and 0.5 MiB if each is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 20));
    if (!calls->WriteFile(file, contents.data() + done, chunk, &n)) return fail("write the temporary file", file);
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // no progress and no reason given: say it failed
      return fail("write the temporary file", file);
    }
    // Advances by what was written, not by chunk, so a short write continues where it stopped.
    done += n;
  }
  // Without this flush a power cut after the rename can leave the new name
  // on an empty or partial file, which the next start refuses.
  if (!calls->FlushFileBuffers(file)) return fail("flush the temporary file", file);
  // The close must come before the move, which the unshared handle would block.
  if (!calls->CloseHandle(file)) return fail("close the temporary file", INVALID_HANDLE_VALUE);
  // Write-through: the call returns only once the new name is on the disk,
  // as the directory's fsync makes sure on POSIX.
  if (!calls->MoveFileExW(temporary.c_str(), Wide(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("rename the temporary file", INVALID_HANDLE_VALUE);
  }
  return true;
}

}  // namespace sim
