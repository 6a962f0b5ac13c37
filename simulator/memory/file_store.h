// Whole-file reads and crash-safe replacement for controller-sim's program
// memory.  One implementation per platform.  Paths are UTF-8 on every
// platform.
#ifndef SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_
#define SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_

#include <string>

namespace sim {

enum class ReadResult {
  Read,     // *contents holds the whole file
  Missing,  // no file of that name
  Failed,   // it exists but cannot be read: *error says why
};

ReadResult ReadWholeFile(const std::string& path, std::string* contents, std::string* error);

// Writes contents to a temporary file beside path (path + ".tmp"), flushes
// it to the disk and renames it over path, so that a process killed at any
// moment leaves either the old file or the new one, whole.  On POSIX the
// directory is flushed too, so the rename itself survives a power cut; on
// Windows the rename is MoveFileExW with MOVEFILE_WRITE_THROUGH.  Returns
// false with *error set (one line, no file name) when any step fails; path
// is then unchanged.
bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_FILE_STORE_H_
