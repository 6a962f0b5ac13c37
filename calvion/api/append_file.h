// A file that only grows, by whole writes: each Append is one write call on
// a handle opened for append (O_APPEND; FILE_APPEND_DATA on Windows), which
// the kernel places at the end of a regular file in one piece.  Nothing is
// buffered in the process.  Append may be called from several threads at
// once; moving or destroying the file must not race with it.
#ifndef SONDEX_CALVION_API_APPEND_FILE_H_
#define SONDEX_CALVION_API_APPEND_FILE_H_

#include <cstdint>
#include <string>

namespace calvion {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  AppendFile& operator=(AppendFile&&) = delete;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens path (UTF-8), creating it when missing; false with *why the
  // system's reason.  *empty tells whether the file held nothing.
  bool Open(const std::string& path, bool* empty, std::string* why);
  // Writes text whole at the end; false with *why when the system wrote
  // less or nothing.
  bool Append(const std::string& text, std::string* why);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;  // a descriptor, or a Windows HANDLE
};

}  // namespace calvion

#endif  // SONDEX_CALVION_API_APPEND_FILE_H_
