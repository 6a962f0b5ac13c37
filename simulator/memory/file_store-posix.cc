#include "simulator/memory/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

std::string ErrnoText(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool WriteAll(FileCalls* calls, int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = calls->Write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress and no reason given: say it failed
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    *error = ErrnoText("open");
    return ReadResult::Failed;
  }
  contents->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrnoText("read");
      close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ReadResult::Read;
}

int SystemFileCalls::Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
ssize_t SystemFileCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }
int SystemFileCalls::Fsync(int fd) { return fsync(fd); }
int SystemFileCalls::Close(int fd) { return close(fd); }
int SystemFileCalls::Rename(const char* from, const char* to) { return rename(from, to); }
int SystemFileCalls::Unlink(const char* path) { return unlink(path); }

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error) {
  SystemFileCalls system;
  return ReplaceFileDurably(path, contents, error, &system);
}

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error,
                        FileCalls* calls) {
  const std::string temporary = path + ".tmp";
  // Each failure is told from errno before the clean-up calls can change it.
  const auto fail = [&](const char* step, int fd) {
    *error = ErrnoText(step);
    if (fd >= 0) calls->Close(fd);
    calls->Unlink(temporary.c_str());
    return false;
  };
  const int fd = calls->Open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("create the temporary file");
    return false;
  }
  if (!WriteAll(calls, fd, contents)) return fail("write the temporary file", fd);
  // Without this flush a power cut after the rename can leave the new name
  // on an empty or partial file, which the next start refuses.
  if (calls->Fsync(fd) != 0) return fail("flush the temporary file", fd);
  if (calls->Close(fd) != 0) return fail("close the temporary file", -1);
  if (calls->Rename(temporary.c_str(), path.c_str()) != 0) return fail("rename the temporary file", -1);
  // The new name lives in the directory: flush it, or a power cut may bring
  // back the old file after the answer said the load was stored.
  const int dir = calls->Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0 || calls->Fsync(dir) != 0) {
    *error = ErrnoText("flush the directory");
    if (dir >= 0) calls->Close(dir);
    return false;
  }
  calls->Close(dir);
  return true;
}

}  // namespace sim
