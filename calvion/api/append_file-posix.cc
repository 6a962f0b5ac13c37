/*
 * Implements the append-only file on POSIX descriptors, reporting a failed system call as its
 * errno text.
 */
#include "calvion/api/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace calvion {

AppendFile::~AppendFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

bool AppendFile::Open(const std::string& path, bool* empty, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  *empty = status.st_size == 0;
  handle_ = fd;
  return true;
}

bool AppendFile::Append(const std::string& text, std::string* why) {
  ssize_t written;
  // A signal that arrives before any byte is written gives EINTR, so trying again cannot repeat
  // text.
  do {
    written = ::write(static_cast<int>(handle_), text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // The rest is not sent by a second call, because another writer's text could land in between.
  if (static_cast<size_t>(written) != text.size()) {
    *why = "wrote " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes";
    return false;
  }
  return true;
}

}  // namespace calvion
