/*
 * Checks PanelFeed's three stores one by one, at the edges of their limits, and then all together
 * with a writer thread running against a reader. The limit cases add more than the store may keep
 * and look at the first and last entries left.
 */
#include "simulator/exchange/panel_feed.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Derives pv from t, so a point's value can be matched to its time.
TrendPoint At(int64_t t) {
  TrendPoint point;
  point.t = t;
  point.pv = static_cast<double>(t) / 2;
  return point;
}

TEST(PanelFeed, SnapshotIsNullUntilPublishedThenTheLatest) {
  PanelFeed feed;
  EXPECT_EQ(nullptr, feed.Snapshot());
  PlantSnapshot first;
  first.speed = 10;
  feed.Publish(first);
  const auto held = feed.Snapshot();
  PlantSnapshot second;
  second.speed = 20;
  feed.Publish(second);
  EXPECT_EQ(10, held->speed) << "a reader's copy must not change under it";
  EXPECT_EQ(20, feed.Snapshot()->speed);
}

TEST(PanelFeed, TrendKeepsTheLastHourPerUnitInOrder) {
  PanelFeed feed;
  // Adds t = 0..3699. The newest point cuts off everything up to 3699 - 3600 = 99, which leaves
  // 100..3699, exactly 3600 points.
  for (int64_t t = 0; t <= kTrendSeconds + 99; ++t) feed.AddTrendPoint(1, At(t));
  feed.AddTrendPoint(2, At(7));

  // The lower bound is exclusive, so -1 asks for everything, including a point at 0.
  const auto all = feed.Trend(1, -1);
  ASSERT_EQ(static_cast<std::size_t>(kTrendSeconds), all.size());
  EXPECT_EQ(100, all.front().t);
  EXPECT_EQ(kTrendSeconds + 99, all.back().t);
  EXPECT_EQ(50.0, all.front().pv);

  const auto unit2 = feed.Trend(2, -1);
  ASSERT_EQ(1u, unit2.size());
  EXPECT_EQ(7, unit2[0].t);
  EXPECT_TRUE(feed.Trend(3, -1).empty());
}

TEST(PanelFeed, TrendSinceGivesOnlyLaterPointsAndDropsOutOfOrderOnes) {
  PanelFeed feed;
  // The second 12 and the late 11 are not later than the newest point and get dropped.
  for (int64_t t : {10, 11, 12, 12, 11, 13, 20}) feed.AddTrendPoint(1, At(t));
  struct Case {
    double since;
    std::vector<int64_t> expected;
  } cases[] = {
      {-1, {10, 11, 12, 13, 20}}, {11, {12, 13, 20}}, {11.5, {12, 13, 20}}, {20, {}}, {100, {}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> got;
    for (const TrendPoint& p : feed.Trend(1, c.since)) got.push_back(p.t);
    EXPECT_EQ(c.expected, got) << "since " << c.since;
  }
}

TEST(PanelFeed, TrendDropsPointsOlderThanTheWindowAcrossGaps) {
  PanelFeed feed;
  feed.AddTrendPoint(1, At(0));
  feed.AddTrendPoint(1, At(1));
  // With the newest at 3601 the cut-off is 1, and a point exactly on it goes too, so one addition
  // removes both older points.
  feed.AddTrendPoint(1, At(kTrendSeconds + 1));
  const auto trend = feed.Trend(1, -1);
  ASSERT_EQ(1u, trend.size());
  EXPECT_EQ(kTrendSeconds + 1, trend[0].t);
}

TEST(PanelFeed, FrameLogKeepsTheNewest200InOrder) {
  PanelFeed feed;
  for (int i = 0; i < 250; ++i) {
    FrameRecord frame;
    frame.timeMs = i;
    frame.hex = std::to_string(i);
    feed.RecordFrame(frame);
  }
  // Of 250 frames the first 50 are pushed out, leaving 50..249.
  const auto frames = feed.Frames();
  ASSERT_EQ(kFrameLogSize, frames.size());
  EXPECT_EQ(50, frames.front()->timeMs);
  EXPECT_EQ("249", frames.back()->hex);
}

// Under ThreadSanitizer this is the check that writers and readers share
// nothing unguarded.
TEST(PanelFeed, WritersAndReadersOnTwoThreads) {
  PanelFeed feed;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      PlantSnapshot snapshot;
      // Sized before publishing, because the reader indexes units[0] without checking.
      snapshot.units.resize(3);
      snapshot.units[0].timeSeconds = i;
      feed.Publish(snapshot);
      feed.AddTrendPoint(1, At(i));
      feed.RecordFrame(FrameRecord{i, FrameDirection::Answer, "127.0.0.1:1", 1, "00", "", ""});
    }
  });
  double lastSeen = -1;
  for (int i = 0; i < 2000; ++i) {
    // The reader may get here before the first Publish, when the snapshot is still null.
    if (const auto snapshot = feed.Snapshot()) {
      EXPECT_GE(snapshot->units[0].timeSeconds, lastSeen);
      lastSeen = snapshot->units[0].timeSeconds;
    }
    EXPECT_LE(feed.Frames().size(), kFrameLogSize);
    // The result is not looked at; the call makes the reader walk the trend while the writer
    // changes it.
    feed.Trend(1, i);
  }
  writer.join();
  EXPECT_EQ(1999, feed.Snapshot()->units[0].timeSeconds);
}

}  // namespace
}  // namespace sim
