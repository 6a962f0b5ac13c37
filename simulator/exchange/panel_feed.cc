/*
 * Keeps the latest snapshot, a bounded trend per unit and a bounded frame log behind one mutex.
 * Snapshots and frames are built as shared constant objects before the lock is taken, so what a
 * reader holds outlives its replacement here.
 */
#include "simulator/exchange/panel_feed.h"

#include <algorithm>
#include <utility>

namespace sim {

void PanelFeed::Publish(PlantSnapshot snapshot) {
  auto next = std::make_shared<const PlantSnapshot>(std::move(snapshot));
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_.swap(next);
  // The old snapshot is freed after the lock is released, by next's destructor.
}

void PanelFeed::AddTrendPoint(int unit, const TrendPoint& point) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<TrendPoint>& trend = trends_[unit];
  if (!trend.empty() && point.t <= trend.back().t) return;
  // The new point lies inside its own window, so the trimming below stops before the deque is
  // empty. A newest t of 3699 removes t up to 99.
  trend.push_back(point);
  while (trend.front().t <= point.t - kTrendSeconds) trend.pop_front();
}

void PanelFeed::RecordFrame(FrameRecord frame) {
  auto record = std::make_shared<const FrameRecord>(std::move(frame));
  // Declared before the lock, so it is destroyed after the unlock and the old frame is not freed
  // under the mutex.
  std::shared_ptr<const FrameRecord> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(std::move(record));
  if (frames_.size() > kFrameLogSize) {
    dropped = std::move(frames_.front());
    frames_.pop_front();
  }
}

std::shared_ptr<const PlantSnapshot> PanelFeed::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

std::vector<TrendPoint> PanelFeed::Trend(int unit, double sinceSeconds) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = trends_.find(unit);
  if (found == trends_.end()) return {};
  const std::deque<TrendPoint>& trend = found->second;
  // The binary search relies on the strict time order AddTrendPoint keeps.
  auto first = std::upper_bound(trend.begin(), trend.end(), sinceSeconds,
                                [](double since, const TrendPoint& p) { return since < p.t; });
  return std::vector<TrendPoint>(first, trend.end());
}

std::vector<std::shared_ptr<const FrameRecord>> PanelFeed::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {frames_.begin(), frames_.end()};
}

}  // namespace sim
