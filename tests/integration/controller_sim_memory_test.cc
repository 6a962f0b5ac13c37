// controller-sim's program memory file from outside: pages that survive a
// restart, files it refuses to start with, and a SIGKILL in the middle of a
// burst of loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/integration/controller_sim_server.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<uint16_t>;

constexpr uint16_t kPageBuffer = 1000;
constexpr uint16_t kProgramMemory = 3000;
constexpr uint16_t kStride = 128;
constexpr uint16_t kDwell = 3;

// A one-segment page (a Dwell of ms milliseconds) with its load register
// set: header and slot in one write, as a client loads a page.
Words DwellPage(uint16_t page, uint16_t cycles, uint16_t ms) {
  const float parameter = static_cast<float>(ms);
  uint32_t bits = 0;
  std::memcpy(&bits, &parameter, sizeof bits);
  // Header: page, cycles, first page, end type stop, 1 segment, load.  Slot:
  // target 0.0, the parameter, Dwell, no call, no event.
  return {page, cycles, 1, 2, 1, 1, 0, 0, static_cast<uint16_t>(bits >> 16),
          static_cast<uint16_t>(bits & 0xFFFF), kDwell, 0, 0};
}

// Sends a load and waits for its answer: true when the controller took it.
bool Load(RawClient& client, uint16_t transaction, uint8_t unit, const Words& page) {
  if (!client.Send(WriteFrame(transaction, unit, kPageBuffer, page))) return false;
  Bytes answer;
  return client.ReceiveFrame(&answer, Millis(5000)) && answer.size() == 12 && answer[7] == 16;
}

// The header of page in program memory: page, cycles, first, end type,
// segments, 0.
Words StoredHeader(RawClient& client, uint16_t transaction, uint8_t unit, uint16_t page) {
  Words words;
  EXPECT_TRUE(client.ReadRegisters(transaction, unit, kProgramMemory + (page - 1) * kStride, 6, &words));
  return words;
}

class MemoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("controller_sim_memory_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "memory.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string FileText() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(MemoryFile, PagesOfEveryUnitSurviveARestartAndOthersStayEmpty) {
  {
    SimServer server({"--units", "1,3", "--memory", path_});
    ASSERT_NE(server.port(), 0) << server.line();
    // A missing file is an empty memory, written at once.
    EXPECT_TRUE(fs::exists(path_));
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    ASSERT_TRUE(Load(client, 1, 3, DwellPage(4, 77, 1500)));
    ASSERT_TRUE(Load(client, 2, 1, DwellPage(10, 5, 2000)));
    server.process().Terminate();
    ASSERT_EQ(server.process().Wait(2000), 0);
  }
  SimServer again({"--units", "1,3", "--memory", path_});
  ASSERT_NE(again.port(), 0) << again.line();
  RawClient client;
  ASSERT_TRUE(client.Connect(again.port()));
  EXPECT_EQ(StoredHeader(client, 1, 3, 4), (Words{4, 77, 1, 2, 1, 0}));
  EXPECT_EQ(StoredHeader(client, 2, 1, 10), (Words{10, 5, 1, 2, 1, 0}));
  EXPECT_EQ(StoredHeader(client, 3, 3, 10)[4], 0) << "unit 3 never had page 10";
  Words slot;
  ASSERT_TRUE(client.ReadRegisters(4, 3, kProgramMemory + 3 * kStride + 6, 7, &slot));
  EXPECT_EQ(slot, (Words{0, 0, 0x44BB, 0x8000, kDwell, 0, 0})) << "1500.0f is 0x44BB8000";

  // ClearAllPages is stored as well.
  ASSERT_TRUE(client.Send(WriteFrame(5, 3, 204, {4})));
  Bytes answer;
  ASSERT_TRUE(client.ReceiveFrame(&answer));
  EXPECT_NE(FileText().find("\"unit\": 3,\n   \"pages\": []"), std::string::npos) << FileText();
}

TEST_F(MemoryFile, AFileItCannotTrustStopsTheStartWithOneLineNamingIt) {
  const std::string good =
      "{\"format\": \"controller-sim program memory\", \"version\": 1, \"units\": [{\"unit\": 2, \"pages\": "
      "[{\"page\": 1, \"cycle_count\": 1, \"is_first_page\": 1, \"end_type\": 0, \"segments\": "
      "[{\"mode\": 3, \"target\": 0, \"parameter\": 1000, \"event_output\": 0, \"call_program\": 0, "
      "\"call_cycles\": 0}]}]}]}";
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    const char* name;
    std::string text;
    const char* fault;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 20), "not a JSON document"},
      {"another version", edited("\"version\": 1", "\"version\": 7"), "version 7"},
      {"a unit not served", edited("\"unit\": 2", "\"unit\": 9"), "unit 9 is not served"},
      {"a page the rules refuse", edited("\"cycle_count\": 1", "\"cycle_count\": 0"), "cycleCount"},
  };
  for (const auto& c : cases) {
    { std::ofstream(path_, std::ios::trunc) << c.text; }
    const ProcessResult result = RunProcess(CONTROLLER_SIM, {"--listen", "127.0.0.1:0", "--units", "1-2",
                                                             "--memory", path_});
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_TRUE(result.out.empty()) << c.name << ": " << result.out;
    EXPECT_TRUE(std::regex_match(result.err, std::regex("controller-sim: [^\n]+\n"))) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(path_), std::string::npos) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.fault), std::string::npos) << c.name << ": " << result.err;
    // The file is left as it was for the person who fixes it.
    EXPECT_EQ(FileText(), c.text) << c.name;
  }
  // A directory where the file should be cannot be read.
  const ProcessResult directory = RunProcess(CONTROLLER_SIM, {"--listen", "127.0.0.1:0", "--memory",
                                                              dir_.string()});
  EXPECT_EQ(directory.exitCode, 1);
  EXPECT_NE(directory.err.find(dir_.string()), std::string::npos) << directory.err;
}

TEST_F(MemoryFile, KilledInABurstOfLoadsItKeepsEveryLoadThatWasAnswered) {
  std::mt19937 random(12345);
  for (int round = 0; round < 5; ++round) {
    SimServer server({"--units", "1", "--memory", path_});
    ASSERT_NE(server.port(), 0) << "round " << round << ": " << server.line();
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    // Each load raises one page's cycle count past what the file may
    // already hold: the last answered count per page must survive.
    std::vector<uint16_t> answered(11, 0);
    for (uint16_t page = 1; page <= 10; ++page) {
      answered[page] = StoredHeader(client, page, 1, page)[1];
    }
    std::atomic<bool> stop{false};
    std::vector<uint16_t> sent = answered;
    std::atomic<int> answeredLoads{0};
    std::thread loads([&] {
      for (uint16_t i = 0; !stop; ++i, ++answeredLoads) {
        const uint16_t page = static_cast<uint16_t>(1 + i % 10);
        sent[page] = static_cast<uint16_t>(answered[page] + 1);
        if (!Load(client, static_cast<uint16_t>(100 + i), 1, DwellPage(page, sent[page], 1000))) return;
        answered[page] = sent[page];
      }
    });
    // The kill lands in the burst: after its first loads were answered (on a
    // loaded machine a store may take long), at a random point after them.
    const auto burstDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answeredLoads < 4 && !stop && std::chrono::steady_clock::now() < burstDeadline) {
      std::this_thread::sleep_for(Millis(2));
    }
    std::this_thread::sleep_for(Millis(random() % 250));
    server.process().Kill();
    stop = true;
    loads.join();
    server.process().Wait(2000);
    ASSERT_GT(answeredLoads, 3) << "round " << round << ": the kill came before the burst";

    SimServer restarted({"--units", "1", "--memory", path_});
    ASSERT_NE(restarted.port(), 0) << "round " << round << ": the file must parse: " << restarted.line();
    RawClient reader;
    ASSERT_TRUE(reader.Connect(restarted.port()));
    for (uint16_t page = 1; page <= 10; ++page) {
      const uint16_t stored = StoredHeader(reader, page, 1, page)[1];
      // The load in flight at the kill may or may not have been stored.
      EXPECT_TRUE(stored == answered[page] || stored == sent[page])
          << "round " << round << " page " << page << ": stored " << stored << ", answered "
          << answered[page] << ", sent " << sent[page];
    }
    restarted.process().Terminate();
    restarted.process().Wait(2000);
  }
}

// A float register pair, high word first, as the map carries binary32.
void PutFloat(float value, Words* words) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  words->push_back(static_cast<uint16_t>(bits >> 16));
  words->push_back(static_cast<uint16_t>(bits & 0xFFFF));
}

// A page load the rules take, of count random segments of any mode (the
// first End when endFirst), as a client writes it into the page buffer.
Words RandomPageLoad(std::mt19937* random, uint16_t page, uint16_t count, bool endFirst) {
  auto below = [&](uint32_t n) { return static_cast<uint16_t>((*random)() % n); };
  Words words = {page, static_cast<uint16_t>(1 + below(9999)), below(2), below(3), count, 1};
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t mode = i == 0 && endFirst ? 0 : below(6);
    if (mode == 0) {
      PutFloat(below(2) ? -0.0f : 0.0f, &words);  // program memory shows the sign
      PutFloat(0, &words);
      words.insert(words.end(), {mode, 0, below(2)});
    } else if (mode == 5) {
      PutFloat(0, &words);
      PutFloat(0, &words);
      words.insert(words.end(), {mode, static_cast<uint16_t>(1 + below(10)), static_cast<uint16_t>(1 + below(9999))});
    } else {
      PutFloat(below(4001) / 10.0f, &words);
      PutFloat(1 + below(60000), &words);
      words.insert(words.end(), {mode, 0, below(2)});
    }
  }
  return words;
}

// Every program-memory register of unit, page by page (header and 16
// slots), and the loaded-pages register made from them.
std::vector<Words> ProgramMemoryOf(RawClient& client, uint16_t* transaction, uint8_t unit) {
  std::vector<Words> pages;
  for (uint16_t page = 1; page <= 10; ++page) {
    Words words;
    EXPECT_TRUE(client.ReadRegisters((*transaction)++, unit, kProgramMemory + (page - 1) * kStride, 118, &words))
        << "unit " << int(unit) << " page " << page;
    pages.push_back(words);
  }
  Words loaded;
  EXPECT_TRUE(client.ReadRegisters((*transaction)++, unit, 206, 1, &loaded));
  pages.push_back(loaded);
  return pages;
}

// A run of loads and clears over Modbus, End-first pages and shorter
// reloads over longer ones among them, then SIGKILL: the restarted server
// reads every program-memory register of every unit as the killed one did.
TEST_F(MemoryFile, EveryProgramMemoryRegisterReadsTheSameAfterAKill) {
  const std::vector<uint8_t> units = {1, 4, 7};
  const uint32_t seed = 20240611;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<std::vector<Words>> before;
  {
    SimServer server({"--units", "1,4,7", "--memory", path_});
    ASSERT_NE(server.port(), 0) << server.line();
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    uint16_t transaction = 1;
    std::vector<std::vector<uint16_t>> counts(8, std::vector<uint16_t>(11, 0));
    int endFirst = 0, shorter = 0;
    for (int step = 0; step < 60; ++step) {
      const uint8_t unit = units[random() % units.size()];
      if (random() % 15 == 0) {
        ASSERT_TRUE(client.Send(WriteFrame(transaction++, unit, 204, {4})));
        Bytes answer;
        ASSERT_TRUE(client.ReceiveFrame(&answer, Millis(5000)));
        ASSERT_EQ(answer.size(), 12u) << "step " << step << ": ClearAllPages refused";
        counts[unit].assign(11, 0);
        continue;
      }
      // Four pages only, so that loads land on pages that hold longer ones.
      const uint16_t page = static_cast<uint16_t>(1 + random() % 4);
      const uint16_t count = static_cast<uint16_t>(1 + random() % 16);
      const bool end = random() % 5 == 0;
      endFirst += end;
      shorter += count < counts[unit][page];
      counts[unit][page] = std::max(counts[unit][page], count);
      ASSERT_TRUE(Load(client, transaction++, unit, RandomPageLoad(&random, page, count, end)))
          << "step " << step << ": unit " << int(unit) << " page " << page;
    }
    ASSERT_GT(endFirst, 3);
    ASSERT_GT(shorter, 3);
    for (uint8_t unit : units) before.push_back(ProgramMemoryOf(client, &transaction, unit));
    server.process().Kill();
    server.process().Wait(2000);
  }
  SimServer restarted({"--units", "1,4,7", "--memory", path_});
  ASSERT_NE(restarted.port(), 0) << restarted.line();
  RawClient client;
  ASSERT_TRUE(client.Connect(restarted.port()));
  uint16_t transaction = 1;
  for (size_t u = 0; u < units.size(); ++u) {
    const std::vector<Words> after = ProgramMemoryOf(client, &transaction, units[u]);
    for (size_t page = 0; page < after.size(); ++page) {
      EXPECT_EQ(after[page], before[u][page]) << "unit " << int(units[u]) << ", "
                                              << (page < 10 ? "page " + std::to_string(page + 1) : "register 206");
    }
  }
}

}  // namespace
}  // namespace testsupport
