// Whole-file reads and crash-safe replacement for controller-sim's program
// memory.  One implementation per platform.  Paths are UTF-8 on every
// platform.
#ifndef SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_
#define SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace sim {

enum class ReadResult {
  Read,     // *contents holds the whole file
  Missing,  // no file of that name
  Failed,   // it exists but cannot be read: *error says why
};

ReadResult ReadWholeFile(const std::string& path, std::string* contents, std::string* error);

// The system calls a durable replace makes, one method each, with the
// call's own arguments, results and way of failing, so that a test can
// watch their order and arguments and make one of them fail.  The durable
// store is only as good as that order, and a store that skips a flush still
// works until the power is cut: nothing but a watcher finds it.
// SystemFileCalls is the platform's own.  One thread at a time.
#ifdef _WIN32
// Handles are HANDLE, flags DWORD, results BOOL; a failure sets
// GetLastError, as the call itself does.  The names are the calls' own
// wide-character names, which windows.h does not define as macros.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
  // nullptr); INVALID_HANDLE_VALUE when it fails.
  virtual void* CreateFileW(const wchar_t* path, unsigned long access, unsigned long disposition) = 0;
  virtual int WriteFile(void* file, const void* data, unsigned long size, unsigned long* written) = 0;
  virtual int FlushFileBuffers(void* file) = 0;
  virtual int CloseHandle(void* file) = 0;
  virtual int MoveFileExW(const wchar_t* from, const wchar_t* to, unsigned long flags) = 0;
  virtual int DeleteFileW(const wchar_t* path) = 0;
};
#else
// A failure returns -1 and sets errno, as the call itself does.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
};
#endif

// The platform's calls, nothing added.  Holds no state.
class SystemFileCalls : public FileCalls {
 public:
#ifdef _WIN32
  void* CreateFileW(const wchar_t* path, unsigned long access, unsigned long disposition) override;
  int WriteFile(void* file, const void* data, unsigned long size, unsigned long* written) override;
  int FlushFileBuffers(void* file) override;
  int CloseHandle(void* file) override;
  int MoveFileExW(const wchar_t* from, const wchar_t* to, unsigned long flags) override;
  int DeleteFileW(const wchar_t* path) override;
#else
  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
#endif
};

// Writes contents to a temporary file beside path (path + ".tmp"), flushes
// it to the disk and renames it over path, so that a process killed or a
// machine cut off at any moment leaves either the old file or the new one,
// whole.  POSIX: open, write, fsync, close, rename, then open, fsync and
// close of the directory, so the rename itself survives a power cut.
// Windows: CreateFileW, WriteFile, FlushFileBuffers, CloseHandle, then
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
// Returns false with *error set (one line, no file name: the step and the
// system's reason, "rename the temporary file: No space left on device")
// when any step fails; path then still holds what it held, and the
// temporary file is removed, except when only the flush of the directory
// failed (the new file is in place, its name may not survive a power cut).
// calls: the system's unless a test brings its own.
bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error,
                        FileCalls* calls);
bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_
