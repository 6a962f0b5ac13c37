// A scripted plant for panel_test_server: units that run a fixed ramp/soak
// program over and over in simulated time, each a little behind the one
// before, with a client polling each.  It has no Modbus server: it feeds the
// front panel what one would, so the page has moving data to show.
#ifndef SONDEX_SIMULATOR_PANEL_FAKE_PLANT_H_
#define SONDEX_SIMULATOR_PANEL_FAKE_PLANT_H_

#include <cstdint>
#include <vector>

#include "simulator/exchange/fault_board.h"
#include "simulator/exchange/panel_feed.h"

namespace panel {

class FakePlant {
 public:
  FakePlant(std::vector<int> units, double speed);

  // Moves the plant to simulatedSeconds (never backwards) under faults,
  // adds each whole second's trend point, logs a request and an answer per
  // unit, and publishes the snapshot.  wallMs stamps the frames.
  void AdvanceTo(double simulatedSeconds, const sim::FaultState& faults, int64_t wallMs, PanelFeed* feed);

 private:
  struct Unit {
    int id = 0;
    double offset = 0;  // how far behind the first unit its program runs
    double pv = 25;
    double op = 0;
    uint64_t requests = 0;
    UnitSnapshot last;
  };

  void Step(Unit* unit, double seconds, const sim::ActiveFaults& faults);

  std::vector<Unit> units_;
  double speed_;
  double now_ = 0;
};

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_FAKE_PLANT_H_
