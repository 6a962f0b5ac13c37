// Hands the plant's state from the Modbus thread to the front panel's HTTP
// thread.  Writers and readers meet only in short mutex sections: a writer
// swaps a pointer or appends a record, a reader copies pointers or the slice
// it asked for, and serialises afterwards without any lock.  So a browser
// never slows the Modbus side by more than one such section.
#ifndef SONDEX_SIMULATOR_EXCHANGE_PANEL_FEED_H_
#define SONDEX_SIMULATOR_EXCHANGE_PANEL_FEED_H_

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "simulator/exchange/plant_snapshot.h"

namespace sim {

// A unit's trend keeps this many simulated seconds before its newest point.
constexpr int64_t kTrendSeconds = 3600;
// The traffic log keeps this many frames, the newest.
constexpr std::size_t kFrameLogSize = 200;

class PanelFeed {
 public:
  // Modbus thread, a few times per wall-clock second: replaces the snapshot
  // readers get.  Costs a move and a pointer swap under the lock.
  void Publish(PlantSnapshot snapshot);
  // Modbus thread, once per whole simulated second of each unit.  A point
  // not later than the unit's newest is dropped, so a trend is always in
  // time order; points older than kTrendSeconds before the newest go.
  void AddTrendPoint(int unit, const TrendPoint& point);
  // Modbus thread, per frame received or sent; the oldest beyond
  // kFrameLogSize goes.
  void RecordFrame(FrameRecord frame);

  // Any thread.  The last snapshot published; null before the first.
  std::shared_ptr<const PlantSnapshot> Snapshot() const;
  // Any thread.  The unit's points with t > sinceSeconds, oldest first.
  std::vector<TrendPoint> Trend(int unit, double sinceSeconds) const;
  // Any thread.  The logged frames, oldest first.
  std::vector<std::shared_ptr<const FrameRecord>> Frames() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const PlantSnapshot> snapshot_;
  std::map<int, std::deque<TrendPoint>> trends_;
  std::deque<std::shared_ptr<const FrameRecord>> frames_;
};

}  // namespace sim

#endif  // SONDEX_SIMULATOR_EXCHANGE_PANEL_FEED_H_
