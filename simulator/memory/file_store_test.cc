/*
 * Runs the durable replace and the whole-file read against a real directory under the system's
 * temporary path, with no call faked. The fixture gives each test an empty directory; tests write
 * through ReplaceFileDurably and look at the result through ReadWholeFile. Failures are provoked
 * by the paths alone: a missing parent directory for a replace, a directory in place of a file for
 * a read.
 */
#include "simulator/memory/file_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sim {
namespace {

namespace fs = std::filesystem;

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("file_store_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The seed in the name is 0 unless tests are shuffled, so an earlier run that was killed can
    // have left this same directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // UTF-8, with a name outside ASCII, as a user's file may be named.
  std::string PathOf(const char* utf8Name) const { return (dir_ / fs::u8path(utf8Name)).u8string(); }

  std::string Read(const std::string& path) const {
    std::string contents;
    std::string error;
    EXPECT_EQ(ReadWholeFile(path, &contents, &error), ReadResult::Read) << error;
    return contents;
  }

  fs::path dir_;
};

TEST_F(FileStore, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const std::string path = PathOf("程序内存.json");
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path, std::string(100000, 'a'), &error)) << error;
  EXPECT_EQ(Read(path), std::string(100000, 'a'));
  // Shorter contents must not leave the tail of the longer ones.
  ASSERT_TRUE(ReplaceFileDurably(path, "short\n", &error)) << error;
  EXPECT_EQ(Read(path), "short\n");
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".tmp")));
}

TEST_F(FileStore, AStaleTemporaryFromAKilledRunDoesNotGetInTheWay) {
  const std::string path = PathOf("memory.json");
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path, "old", &error)) << error;
  {
    std::string stale(5000, 'x');
    ASSERT_TRUE(ReplaceFileDurably(path + ".tmp", stale, &error)) << error;  // as a kill would leave it
  }
  // Were the stale file overwritten without being cut, the 3 bytes of "new" would be followed by
  // 4997 x's.
  ASSERT_TRUE(ReplaceFileDurably(path, "new", &error)) << error;
  EXPECT_EQ(Read(path), "new");
}

TEST_F(FileStore, AFailedReplaceLeavesTheOldFileAndSaysWhichStepFailed) {
  const std::string path = PathOf("memory.json");
  std::string error;
  ASSERT_TRUE(ReplaceFileDurably(path, "old", &error)) << error;
  const std::string unwritable = PathOf("no such directory/memory.json");
  EXPECT_FALSE(ReplaceFileDurably(unwritable, "new", &error));
  EXPECT_NE(error.find("create the temporary file"), std::string::npos) << error;
  EXPECT_EQ(Read(path), "old");
}

TEST_F(FileStore, ReadTellsAMissingFileFromOneThatCannotBeRead) {
  std::string contents = "unchanged";
  std::string error;
  EXPECT_EQ(ReadWholeFile(PathOf("absent.json"), &contents, &error), ReadResult::Missing);
  // A directory exists but holds no text; taken for Missing, it would pass as an empty memory.
  EXPECT_EQ(ReadWholeFile(dir_.u8string(), &contents, &error), ReadResult::Failed);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace sim
