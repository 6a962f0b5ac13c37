#include "simulator/memory/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

std::string ErrnoText(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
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

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("create the temporary file");
    return false;
  }
  if (!WriteAll(fd, contents)) {
    *error = ErrnoText("write the temporary file");
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  if (fsync(fd) != 0) {
    *error = ErrnoText("flush the temporary file");
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = ErrnoText("rename the temporary file");
    unlink(temporary.c_str());
    return false;
  }
  // The new name lives in the directory: flush it, or a power cut may bring
  // back the old file after the answer said the load was stored.
  const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    *error = ErrnoText("flush the directory");
    if (dir >= 0) close(dir);
    return false;
  }
  close(dir);
  return true;
}

}  // namespace sim
