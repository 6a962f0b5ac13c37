// What only a POSIX system shows of the run record: a writer killed by a
// signal mid-stream, and the system's words for a file that cannot be
// opened.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calvion/api/run_record.h"
#include "calvion/api/run_record_for_tests.h"

namespace calvion {
namespace {

using namespace testrecord;
using std::chrono::milliseconds;

TEST(RunRecordFile, UnopenableFileGivesTheSystemsReason) {
  std::string why;
  EXPECT_FALSE(RunRecord::Open(::testing::TempDir() + "no_such_dir/run.csv", &why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(RunRecord::Open(::testing::TempDir(), &why));
  EXPECT_EQ(why, "Is a directory");
}

// A process killed while it records leaves only whole rows.
TEST(RunRecordFile, KilledWriterLeavesOnlyWholeRows) {
  const std::string path = FreshPath("killed");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string why;
    std::shared_ptr<RunRecord> record = RunRecord::Open(path, &why);
    if (!record) _exit(3);
    TemperatureTelemetry t = FullRecord();
    for (;;) {
      t.pv += 0.001;
      record->Row(t, std::chrono::system_clock::now(), &why);
    }
  }
  // Kill it mid-stream, once it has written a good many rows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadAll(path).size() < 200000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string text = ReadAll(path);
  ASSERT_GE(text.size(), 200000u);
  ASSERT_EQ(text.back(), '\n') << "the last row is cut";
  std::vector<std::string> lines = Split(text.substr(0, text.size() - 1), '\n');
  EXPECT_EQ(lines.front() + "\n", RecordHeader());
  const size_t columns = Split(lines.front(), ',').size();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = Split(lines[i], ',');
    ASSERT_EQ(cells.size(), columns) << "row " << i << ": " << lines[i];
    ASSERT_EQ(cells[0].size(), 24u) << lines[i];
    std::stod(cells[1]);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace calvion
