/*
 * Checks the exact bytes and flushes that the two telemetry callbacks send to std::cout. The
 * fixture swaps in a recording buffer and zeroes the sample counter, so each test starts with
 * empty output and number 1. Single-threaded tests compare the whole output; the last one runs
 * several writers at once and then takes the captured text apart line by line.
 */
#include "telemetry/telemetry_callbacks.h"

#include <atomic>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "telemetry/console_writer.h"

namespace {

// Remembers, at each flush, how much had been written and whether it ended
// mid-line, so a test can tell what a flush pushed out.  Every write yields
// first, like a slow console, so that unserialised writers would interleave.
class FlushRecordingBuf : public std::stringbuf {
 public:
  int flushes = 0;
  int flushesMidLine = 0;
  std::size_t sizeAtLastFlush = 0;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::this_thread::yield();
    return std::stringbuf::xsputn(text, count);
  }
  int_type overflow(int_type c) override {
    std::this_thread::yield();
    return std::stringbuf::overflow(c);
  }
  // std::flush ends up here. str() returns all text since the start, so sizeAtLastFlush is a
  // running total and equals the output's size only if nothing was written after the flush.
  int sync() override {
    const std::string text = str();
    ++flushes;
    sizeAtLastFlush = text.size();
    // A flush before any output does not count as mid-line.
    if (!text.empty() && text.back() != '\n') ++flushesMidLine;
    return 0;
  }
};

// Points std::cout at a FlushRecordingBuf for the test's lifetime.
class TelemetryCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::cout.rdbuf(&captured_);
    g_programRunTelemetrySeq = 0;
  }
  // std::cout must get its own buffer back before captured_ is destroyed, or later output would go
  // through a dangling pointer.
  void TearDown() override { std::cout.rdbuf(saved_); }

  std::string Output() const { return captured_.str(); }

  FlushRecordingBuf captured_;

 private:
  std::streambuf* saved_ = nullptr;
};

// Value-initialisation clears the other has_ flags, so the printer shows the PV group alone.
TemperatureTelemetry PvOnly(double pv) {
  TemperatureTelemetry t{};
  t.pv = pv;
  t.has_pv = 1;
  return t;
}

TEST_F(TelemetryCallbacksTest, NullRecordWritesNothingAndKeepsTheCount) {
  TelemetryCallback(nullptr);
  // A non-zero start tells an untouched count from one that was reset.
  g_programRunTelemetrySeq = 4;
  TelemetryCallbackProgramRun(nullptr);
  EXPECT_EQ("", Output());
  EXPECT_EQ(0, captured_.flushes);
  EXPECT_EQ(4, g_programRunTelemetrySeq);
}

TEST_F(TelemetryCallbacksTest, MonitoringLineIsRewrittenInPlace) {
  const TemperatureTelemetry sample = PvOnly(25.5);
  const TemperatureTelemetry empty{};
  TelemetryCallback(&sample);
  EXPECT_EQ("\r[监听] 测量PV: 25.50 ℃    ", Output());
  // The monitoring line has no line feed, so only this comparison shows that its trailing blanks
  // were flushed as well.
  EXPECT_EQ(Output().size(), captured_.sizeAtLastFlush);

  TelemetryCallback(&empty);
  EXPECT_EQ("\r[监听] 测量PV: 25.50 ℃    \r[监听]     ", Output());
  EXPECT_EQ(Output().size(), captured_.sizeAtLastFlush);
  EXPECT_EQ(0, g_programRunTelemetrySeq);
}

TEST_F(TelemetryCallbacksTest, RunPhaseLinesAreNumberedFromOne) {
  const TemperatureTelemetry sample = PvOnly(25.5);
  const TemperatureTelemetry empty{};
  TelemetryCallbackProgramRun(&sample);
  // The null record between two samples must not use up a number: the lines read 1 and 2, not 1
  // and 3.
  TelemetryCallbackProgramRun(nullptr);
  TelemetryCallbackProgramRun(&empty);
  EXPECT_EQ(
      "[程序运行 第1次采样] 测量PV: 25.50 ℃\n"
      "[程序运行 第2次采样] \n",
      Output());
  EXPECT_EQ(2, g_programRunTelemetrySeq);
  EXPECT_EQ(2, captured_.flushes);
  EXPECT_EQ(0, captured_.flushesMidLine);
}

TEST_F(TelemetryCallbacksTest, StdoutKeepsItsNumberFormat) {
  const TemperatureTelemetry sample = PvOnly(25.5);
  TelemetryCallbackProgramRun(&sample);
  // If the callback left fixed format with two decimals behind, this would print "15000.00 37.50".
  std::cout << 15000.0 << ' ' << 37.5;
  EXPECT_EQ("[程序运行 第1次采样] 测量PV: 25.50 ℃\n15000 37.5", Output());
}

// The listener may overlap calls, and the main thread prints at any time:
// only whole lines may reach the console, numbered without gaps or repeats.
TEST_F(TelemetryCallbacksTest, ConcurrentCallsWriteWholeNumberedLines) {
  constexpr int kThreads = 6;
  constexpr int kCallsPerThread = 40;
  constexpr int kMainMessages = 40;
  const std::string mainMessage = "[成功] main thread message";

  std::vector<TemperatureTelemetry> samples;
  // The vector is complete before any thread starts, so the references the threads hold into it
  // stay valid.
  for (int i = 0; i < kThreads; ++i) samples.push_back(PvOnly(i));

  // Holds the threads back until all are created, so that their calls overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&samples, &go, i] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < kCallsPerThread; ++n) {
        TelemetryCallbackProgramRun(&samples[i]);
        // Null calls mixed in under load must neither print nor advance the number.
        TelemetryCallbackProgramRun(nullptr);
      }
    });
  }
  threads.emplace_back([&mainMessage, &go] {
    while (!go) std::this_thread::yield();
    for (int n = 0; n < kMainMessages; ++n) WriteStdoutLine(mainMessage);
  });
  go = true;
  // Output() and the counter are read without a lock below, which is sound only once every writer
  // has been joined.
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(Output());
  std::string line;
  std::set<std::string> wholeSampleTexts;
  for (int i = 0; i < kThreads; ++i) {
    // For thread 3 this is "测量PV: 3.00 ℃", the whole text that may follow the number; a torn or
    // merged line matches none of these.
    wholeSampleTexts.insert("测量PV: " + std::to_string(i) + ".00 ℃");
  }
  int mainLines = 0;
  int expectedNumber = 1;
  const std::string prefix = "[程序运行 第";
  const std::string infix = "次采样] ";
  while (std::getline(lines, line)) {
    if (line == mainMessage) {
      ++mainLines;
      continue;
    }
    // rfind with position 0 can match only at the start of the line, so this is a starts-with
    // test.
    ASSERT_EQ(0u, line.rfind(prefix, 0)) << line;
    const std::size_t infixAt = line.find(infix);
    ASSERT_NE(std::string::npos, infixAt) << line;
    EXPECT_EQ(std::to_string(expectedNumber), line.substr(prefix.size(), infixAt - prefix.size()));
    EXPECT_EQ(1u, wholeSampleTexts.count(line.substr(infixAt + infix.size()))) << line;
    ++expectedNumber;
  }
  // The number is raised after each sample line, so 6 * 40 = 240 lines leave it at 241.
  EXPECT_EQ(kThreads * kCallsPerThread + 1, expectedNumber);
  EXPECT_EQ(kMainMessages, mainLines);
  EXPECT_EQ(kThreads * kCallsPerThread, g_programRunTelemetrySeq);
  EXPECT_EQ(0, captured_.flushesMidLine);
  EXPECT_EQ('\n', Output().back());
}

}  // namespace
