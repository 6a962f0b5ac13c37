// The durable replace as the system sees it: which calls, on which file, in
// which order; and what a call that fails midway leaves behind.  A replace
// that renames before the data is on the disk works until the power is cut,
// so only a watcher of the calls finds it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "simulator/memory/file_store.h"
#include "simulator/memory/program_memory_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// The calls a replace makes, forwarded to the system, written down as
// "open memory.json.tmp", "fsync memory.json.tmp", "rename memory.json.tmp
// memory.json", "fsync <dir>": each file by the name it was opened with
// (the directory as "<dir>"), consecutive writes as one.  One call may be
// made to fail: failAt names it as the log would, and a write that fails
// writes half its bytes first, as on a disk that fills up.
class RecordingCalls : public SystemFileCalls {
 public:
  explicit RecordingCalls(std::string dir) : dir_(std::move(dir)) {}

  std::vector<std::string> log;
  std::string failAt;
  int failErrno = EIO;

  int Open(const char* path, int flags, mode_t mode) override {
    const std::string name = NameOf(path, flags);
    if (Fails("open " + name)) return -1;
    const int fd = SystemFileCalls::Open(path, flags, mode);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    const std::string entry = "write " + names_[fd];
    if (log.empty() || log.back() != entry) log.push_back(entry);
    if (entry == failAt && size > 1) {
      const ssize_t half = SystemFileCalls::Write(fd, data, size / 2);
      if (half < 0) return half;
      failAt = "write the rest";  // the next call of the loop fails
      return half;
    }
    if (failAt == "write the rest") {
      errno = failErrno;
      return -1;
    }
    return SystemFileCalls::Write(fd, data, size);
  }
  int Fsync(int fd) override { return Fails("fsync " + names_[fd]) ? -1 : SystemFileCalls::Fsync(fd); }
  int Close(int fd) override {
    const std::string entry = "close " + names_[fd];
    names_.erase(fd);
    if (Fails(entry)) {
      SystemFileCalls::Close(fd);  // a failed close still releases the descriptor
      return -1;
    }
    return SystemFileCalls::Close(fd);
  }
  int Rename(const char* from, const char* to) override {
    return Fails("rename " + NameOf(from, 0) + " " + NameOf(to, 0)) ? -1 : SystemFileCalls::Rename(from, to);
  }
  int Unlink(const char* path) override {
    return Fails("unlink " + NameOf(path, 0)) ? -1 : SystemFileCalls::Unlink(path);
  }

 private:
  std::string NameOf(const char* path, int flags) const {
    if ((flags & O_DIRECTORY) != 0 && path == dir_) return "<dir>";
    return fs::path(path).filename().string();
  }
  bool Fails(const std::string& entry) {
    log.push_back(entry);
    if (entry != failAt) return false;
    errno = failErrno;
    return true;
  }

  const std::string dir_;
  std::map<int, std::string> names_;
};

class DurableReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("file_store_calls_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "memory.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents() const {
    std::string text;
    std::string error;
    EXPECT_EQ(ReadWholeFile(path_, &text, &error), ReadResult::Read) << error;
    return text;
  }

  fs::path dir_;
  std::string path_;
};

// Data on the disk before the new name points at it, and the new name on
// the disk before the answer goes out.
TEST_F(DurableReplace, WritesFlushesRenamesThenFlushesTheDirectory) {
  RecordingCalls calls(dir_.string());
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path_, std::string(300000, 'x'), &error, &calls)) << error;
  const std::vector<std::string> expected = {
      "open memory.json.tmp",  "write memory.json.tmp", "fsync memory.json.tmp",
      "close memory.json.tmp", "rename memory.json.tmp memory.json",
      "open <dir>",            "fsync <dir>",           "close <dir>",
  };
  EXPECT_EQ(calls.log, expected);
  EXPECT_EQ(Contents(), std::string(300000, 'x'));
}

// A replace that fails at any step before the rename, or at the rename
// itself, leaves the old file whole (and the next start loads it), removes
// its temporary file and says which step failed and why.  Only a failed
// flush of the directory comes after the new file is in place.
TEST_F(DurableReplace, AReplaceThatFailsMidwayLeavesTheOldFileAndSaysWhy) {
  const std::vector<StoredUnit> old = {StoredUnit{1, {}}};
  const std::string oldText = FormatProgramMemory(old);
  const std::string newText = FormatProgramMemory({StoredUnit{2, {}}});
  const struct {
    const char* failAt;
    int failErrno;
    const char* step;
    bool newInPlace;
  } cases[] = {
      {"open memory.json.tmp", EACCES, "create the temporary file", false},
      {"write memory.json.tmp", ENOSPC, "write the temporary file", false},
      {"fsync memory.json.tmp", EIO, "flush the temporary file", false},
      {"close memory.json.tmp", EIO, "close the temporary file", false},
      {"rename memory.json.tmp memory.json", EXDEV, "rename the temporary file", false},
      {"fsync <dir>", EIO, "flush the directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    std::string error;
    ASSERT_TRUE(ReplaceFileDurably(path_, oldText, &error)) << error;
    RecordingCalls calls(dir_.string());
    calls.failAt = c.failAt;
    calls.failErrno = c.failErrno;
    EXPECT_FALSE(ReplaceFileDurably(path_, newText, &error, &calls));
    EXPECT_EQ(error, std::string(c.step) + ": " + std::strerror(c.failErrno));
    EXPECT_EQ(Contents(), c.newInPlace ? newText : oldText);
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    std::vector<StoredUnit> loaded;
    EXPECT_TRUE(ReadProgramMemoryFile(path_, {1, 2}, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].unitId, c.newInPlace ? 2 : 1);
  }
}

}  // namespace
}  // namespace sim
