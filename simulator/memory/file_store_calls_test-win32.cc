// The durable replace as Windows sees it: which calls, on which file, in
// which order, with which flags; and what a call that fails midway leaves
// behind.  A replace that renames before the data is on the disk works
// until the power is cut, so only a watcher of the calls finds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "simulator/memory/file_store.h"
#include "simulator/memory/program_memory_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

std::string NameOf(const wchar_t* path) { return fs::path(path).filename().u8string(); }

// The calls a replace makes, forwarded to the system, written down as
// "CreateFileW memory.json.tmp write always", "FlushFileBuffers
// memory.json.tmp", "MoveFileExW memory.json.tmp memory.json
// replace-existing write-through": each handle by the name it was opened
// with, consecutive writes as one.  One call may be made to fail: failAt
// names it as the log would, and a write that fails writes half its bytes
// first, as on a disk that fills up.
class RecordingCalls : public SystemFileCalls {
 public:
  std::vector<std::string> log;
  std::string failAt;
  DWORD failCode = ERROR_WRITE_FAULT;

  void* CreateFileW(const wchar_t* path, unsigned long access, unsigned long disposition) override {
    const std::string entry = "CreateFileW " + NameOf(path) + (access == GENERIC_WRITE ? " write" : " ?") +
                              (disposition == CREATE_ALWAYS ? " always" : " ?");
    if (Fails(entry)) return INVALID_HANDLE_VALUE;
    void* file = SystemFileCalls::CreateFileW(path, access, disposition);
    if (file != INVALID_HANDLE_VALUE) names_[file] = NameOf(path);
    return file;
  }
  int WriteFile(void* file, const void* data, unsigned long size, unsigned long* written) override {
    const std::string entry = "WriteFile " + names_[file];
    if (log.empty() || log.back() != entry) log.push_back(entry);
    if (entry == failAt && size > 1) {
      failAt = "write the rest";  // the next call of the loop fails
      return SystemFileCalls::WriteFile(file, data, size / 2, written);
    }
    if (failAt == "write the rest") {
      SetLastError(failCode);
      return FALSE;
    }
    return SystemFileCalls::WriteFile(file, data, size, written);
  }
  int FlushFileBuffers(void* file) override {
    return Fails("FlushFileBuffers " + names_[file]) ? FALSE : SystemFileCalls::FlushFileBuffers(file);
  }
  int CloseHandle(void* file) override {
    const std::string entry = "CloseHandle " + names_[file];
    names_.erase(file);
    if (Fails(entry)) {
      SystemFileCalls::CloseHandle(file);  // a failed close still gives the handle back
      SetLastError(failCode);
      return FALSE;
    }
    return SystemFileCalls::CloseHandle(file);
  }
  int MoveFileExW(const wchar_t* from, const wchar_t* to, unsigned long flags) override {
    std::string entry = "MoveFileExW " + NameOf(from) + " " + NameOf(to);
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) entry += " replace-existing";
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) entry += " write-through";
    return Fails(entry) ? FALSE : SystemFileCalls::MoveFileExW(from, to, flags);
  }
  int DeleteFileW(const wchar_t* path) override {
    return Fails("DeleteFileW " + NameOf(path)) ? FALSE : SystemFileCalls::DeleteFileW(path);
  }

 private:
  bool Fails(const std::string& entry) {
    log.push_back(entry);
    if (entry != failAt) return false;
    SetLastError(failCode);
    return true;
  }

  std::map<void*, std::string> names_;
};

class DurableReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("file_store_calls_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "memory.json").u8string();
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

// Data on the disk before the new name points at it, and the new name
// written through to the disk before the answer goes out.
TEST_F(DurableReplace, WritesFlushesThenMovesWithWriteThrough) {
  RecordingCalls calls;
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path_, std::string(300000, 'x'), &error, &calls)) << error;
  const std::vector<std::string> expected = {
      "CreateFileW memory.json.tmp write always",
      "WriteFile memory.json.tmp",
      "FlushFileBuffers memory.json.tmp",
      "CloseHandle memory.json.tmp",
      "MoveFileExW memory.json.tmp memory.json replace-existing write-through",
  };
  EXPECT_EQ(calls.log, expected);
  EXPECT_EQ(Contents(), std::string(300000, 'x'));
}

// A replace that fails at any step, the move among them, leaves the old
// file whole (and the next start loads it), removes its temporary file and
// says which step failed and the system's error code.
TEST_F(DurableReplace, AReplaceThatFailsMidwayLeavesTheOldFileAndSaysWhy) {
  const std::string oldText = FormatProgramMemory({StoredUnit{1, {}}});
  const std::string newText = FormatProgramMemory({StoredUnit{2, {}}});
  const struct {
    const char* failAt;
    DWORD code;
    const char* step;
  } cases[] = {
      {"CreateFileW memory.json.tmp write always", ERROR_ACCESS_DENIED, "create the temporary file"},
      {"WriteFile memory.json.tmp", ERROR_DISK_FULL, "write the temporary file"},
      {"FlushFileBuffers memory.json.tmp", ERROR_WRITE_FAULT, "flush the temporary file"},
      {"CloseHandle memory.json.tmp", ERROR_WRITE_FAULT, "close the temporary file"},
      {"MoveFileExW memory.json.tmp memory.json replace-existing write-through", ERROR_ACCESS_DENIED,
       "rename the temporary file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    std::string error;
    ASSERT_TRUE(ReplaceFileDurably(path_, oldText, &error)) << error;
    RecordingCalls calls;
    calls.failAt = c.failAt;
    calls.failCode = c.code;
    EXPECT_FALSE(ReplaceFileDurably(path_, newText, &error, &calls));
    EXPECT_EQ(error.rfind(std::string(c.step) + ": error " + std::to_string(c.code), 0), 0u) << error;
    EXPECT_EQ(Contents(), oldText);
    EXPECT_FALSE(fs::exists(fs::u8path(path_ + ".tmp")));
    std::vector<StoredUnit> loaded;
    EXPECT_TRUE(ReadProgramMemoryFile(path_, {1, 2}, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].unitId, 1);
  }
}

}  // namespace
}  // namespace sim
