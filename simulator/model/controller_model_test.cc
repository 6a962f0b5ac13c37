/*
 * Steps a ControllerModel through simulated time and checks what its getters and live registers
 * show, with no real waiting. The tests cover the control loop on ramps and steps, manual mode,
 * unit faults, telemetry, and how a program and a set-point given by hand replace each other. Each
 * test builds its own model, which starts at ambient temperature, so many of them first advance
 * until the load has settled. The unit faults share one test that runs a table of cases through
 * the same settle, switch on, clear and recover sequence.
 */
#include "simulator/model/controller_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/demo_pages_for_tests.h"

namespace sim {
namespace {

using testpages::Segment;

// A failed ASSERT here leaves only this helper; the calling test runs on without its pages.
void LoadDemoPages(ControllerModel& model) {
  std::vector<TemperatureProgramCommand> main = testpages::MainPage();
  std::vector<TemperatureProgramCommand> sub = testpages::SubPage();
  ASSERT_TRUE(model.LoadPage(testpages::PageOf(main, 1, 1, 1, 2)).ok);
  ASSERT_TRUE(model.LoadPage(testpages::PageOf(sub, 2, 1, 0, 2)).ok);
}

TEST(ControllerModel, PvFollowsARampAndSettlesWithoutOscillation) {
  ControllerModel model;
  // A RampRate parameter is in degrees per minute, a Dwell parameter in milliseconds: from ambient
  // 25 to 60 at 3 a minute takes 35 / 3 * 60 = 700 s.
  std::vector<TemperatureProgramCommand> page = {
      Segment(SegmentMode::RampRate, 60, 3),       // 700 s up
      Segment(SegmentMode::Dwell, 0, 1200000),     // 1200 s hold
      Segment(SegmentMode::RampRate, 45, 3),       // 300 s down
      Segment(SegmentMode::Dwell, 0, 1200000),
      Segment(SegmentMode::End, 0, 0),
  };
  ASSERT_TRUE(model.LoadPage(testpages::PageOf(page, 1, 1, 1, 2)).ok);
  ASSERT_TRUE(model.StartProgram(1, 1).ok);

  double worstRampLag = 0, overshoot = 0, worstSettled = 0, worstDownLag = 0, worstSettledLow = 0;
  for (int t = 1; t <= 3400; ++t) {
    model.Advance(1);
    const double error = model.Pv() - model.Sv();
    // The windows follow the program: up until 700 s, hold until 1900, down until 2200, hold until
    // 3400. The first 120 s are left out because the load needs time to catch up with a set-point
    // that starts to move.
    if (t >= 120 && t <= 700) worstRampLag = std::max(worstRampLag, std::fabs(error));
    // Signed on purpose: only a reading above the set-point is overshoot.
    if (t > 700 && t <= 1900) overshoot = std::max(overshoot, error);
    if (t > 1500 && t <= 1900) worstSettled = std::max(worstSettled, std::fabs(error));
    if (t >= 1960 && t <= 2200) worstDownLag = std::max(worstDownLag, std::fabs(error));
    if (t > 3000) worstSettledLow = std::max(worstSettledLow, std::fabs(error));
  }
  EXPECT_LT(worstRampLag, 0.5);
  EXPECT_LT(overshoot, 0.5);
  EXPECT_LT(worstSettled, 0.02);
  EXPECT_LT(worstDownLag, 0.5);
  EXPECT_LT(worstSettledLow, 0.02);
}

TEST(ControllerModel, SetPointStepSettlesWithLittleOvershoot) {
  ControllerModel model;
  // 25 degrees of error at 12 % per degree asks for 300 %, so the output sits at its limit and the
  // integral may not grow. Without that hold the peak would be much higher.
  ASSERT_TRUE(model.SetPoint(50, 1).ok);
  double peak = 0;
  double settledError = 0;
  for (int t = 1; t <= 1200; ++t) {
    model.Advance(1);
    peak = std::max(peak, model.Pv());
    if (t > 900) settledError = std::max(settledError, std::fabs(model.Pv() - 50));
  }
  EXPECT_GT(peak, 50);
  EXPECT_LT(peak, 53);
  EXPECT_LT(settledError, 0.05);
}

TEST(ControllerModel, ManualModeHoldsTheOutputAndReturnsWithoutABump) {
  ControllerModel model;
  ASSERT_TRUE(model.SetPoint(50, 1).ok);
  model.Advance(1200);
  const double held = model.Op();
  // Makes sure there is a real output to hold; comparing zeros below would prove nothing.
  ASSERT_GT(held, 1);

  // The new set-point is far from the load, so a loop that was still acting would move the output
  // at once.
  ASSERT_TRUE(model.SetPoint(80, 0).ok);
  model.Advance(600);
  EXPECT_EQ(model.Op(), held);
  EXPECT_NEAR(model.Pv(), 50, 0.5) << "the held output keeps the load where it was";
  EXPECT_EQ(model.Live().auto_manual, 0);
  EXPECT_EQ(model.Live().sv, 80);

  // With the set-point on the reading the error is 0, so the integral takes over the tracked
  // output unchanged. What is left of the tolerance is for the derivative of the load's last small
  // movement.
  ASSERT_TRUE(model.SetPoint(model.Pv(), 1).ok);
  // Exactly one model step, hence one loop update: a bump would show here before the loop could
  // smooth it out.
  model.Advance(ThermalProcess::kMaxStepSeconds);
  EXPECT_NEAR(model.Op(), held, 1.0);
}

TEST(ControllerModel, ReadingOutOfRangeIsASensorBreakThatCutsTheHeater) {
  ControllerModel model;
  ASSERT_TRUE(model.SetPoint(400, 1).ok);
  model.Advance(10);
  ASSERT_EQ(model.Op(), 100);
  // In automatic mode the loop would cut back near 400 and the load might not leave the range.
  ASSERT_TRUE(model.SetPoint(400, 0).ok);  // manual: the output stays at 100 %
  int t = 0;
  // The limit of 7200 simulated seconds ends the loop if the fault never comes; the ASSERT below
  // then fails.
  while (model.FaultCode() == kFaultNone && t < 7200) {
    model.Advance(1);
    ++t;
  }
  protocol::LiveRecord faulted = model.Live();
  ASSERT_EQ(faulted.fault_code, kFaultSensorBreak) << "full output drives the load past 400";
  EXPECT_GT(faulted.pv, 400);
  // The register shows the effective output. The output held in manual mode is still 100.
  EXPECT_EQ(faulted.op, 0);
  EXPECT_EQ(faulted.phase_current_a, 0);
  EXPECT_TRUE(faulted.status_register & kStatusFault);

  // The break is judged anew from the reading after each step, so nothing has to reset it.
  model.Advance(60);
  EXPECT_LT(model.Pv(), 400);
  EXPECT_EQ(model.Live().fault_code, kFaultNone) << "the fault clears with the reading";
}

// A unit's faults with kind alone at value (0: none on).
ActiveFaults Switched(FaultKind kind, int64_t value) {
  ActiveFaults faults;
  // The value is more than a switch: for a phase loss it is the letter of the lost phase.
  // SetFaults replaces the whole set, so a value of 0 clears the fault again.
  faults.values[static_cast<size_t>(kind)] = value;
  return faults;
}

// A process fault switched on a unit settled at 200 ℃, then cleared: what
// it does while on, and that the unit comes back once it is off.
struct ProcessFaultCase {
  const char* name;
  // Plain function pointers, so the lambdas in the table cannot capture; what they need comes in
  // as arguments.
  void (*set)(ControllerModel& model, bool on);
  // The state at the fault, then 300 s into it.
  void (*checkOn)(const protocol::LiveRecord& before, const protocol::LiveRecord& during);
};

// Every row must leave the set-point at 200 once its fault is off, since the shared test expects
// the unit to return there.
const ProcessFaultCase kProcessFaults[] = {
    {"sensor break",
     [](ControllerModel& m, bool on) { m.SetFaults(Switched(FaultKind::SensorBreak, on ? 1 : 0)); },
     [](const protocol::LiveRecord& before, const protocol::LiveRecord& during) {
       EXPECT_EQ(during.fault_code, kFaultSensorBreak);
       // The map defines a sensor break by the reading: it leaves 0..400.
       EXPECT_EQ(during.sensor, kBrokenSensorReading);
       EXPECT_GT(during.sensor, during.range_to);
       EXPECT_NE(during.status_register & kStatusFault, 0);
       EXPECT_EQ(during.op, 0);
       EXPECT_EQ(during.phase_current_a + during.phase_current_b + during.phase_current_c, 0);
       EXPECT_LT(during.pv, before.pv - 20);  // the heater is cut: the load cools
     }},
    {"loss of phase b",
     [](ControllerModel& m, bool on) { m.SetFaults(Switched(FaultKind::PhaseLoss, on ? 'b' : 0)); },
     [](const protocol::LiveRecord& before, const protocol::LiveRecord& during) {
       // A lost phase raises no fault code; it shows only in the currents and in the higher
       // output.
       EXPECT_EQ(during.fault_code, kFaultNone);
       EXPECT_EQ(during.phase_current_b, 0);
       EXPECT_GT(during.phase_current_a, 0);
       EXPECT_GT(during.phase_current_c, 0);
       // Two thirds of the power: the loop holds the set-point with half as
       // much output again.
       EXPECT_NEAR(during.op, before.op * 1.5, before.op * 0.05);
       EXPECT_NEAR(during.pv, 200, 0.5);
     }},
    {"stuck output",
     [](ControllerModel& m, bool on) {
       // Switching off also puts the set-point back to 200 for the recovery checks.
       m.SetFaults(Switched(FaultKind::StuckOutput, on ? 1 : 0));
       // The set-point drops: a free loop would cut the output.
       ASSERT_TRUE(m.SetPoint(on ? 100 : 200, 1).ok);
     },
     [](const protocol::LiveRecord& before, const protocol::LiveRecord& during) {
       // Exact equality holds because a stuck output is not recalculated at all.
       EXPECT_EQ(during.op, before.op);
       EXPECT_EQ(during.fault_code, kFaultNone);
       EXPECT_NEAR(during.pv, 200, 1);  // far from the new set-point 100
     }},
};

TEST(ControllerModel, ProcessFaultsActWhileOnAndTheUnitComesBackWhenCleared) {
  for (const ProcessFaultCase& c : kProcessFaults) {
    SCOPED_TRACE(c.name);
    ControllerModel model;
    ASSERT_TRUE(model.SetPoint(200, 1).ok);
    model.Advance(1500);
    const protocol::LiveRecord before = model.Live();
    // Without a settled start the comparisons with before would mean nothing. A failure here ends
    // the whole test, so later rows do not run.
    ASSERT_NEAR(before.pv, 200, 0.1);
    ASSERT_GT(before.op, 10);

    c.set(model, true);
    model.Advance(300);
    c.checkOn(before, model.Live());

    c.set(model, false);
    model.Advance(1500);
    const protocol::LiveRecord after = model.Live();
    EXPECT_EQ(after.fault_code, kFaultNone);
    EXPECT_EQ(after.status_register & kStatusFault, 0);
    EXPECT_NEAR(after.pv, 200, 0.1);
    EXPECT_NEAR(after.op, before.op, 0.5);
    EXPECT_NEAR(after.phase_current_b, before.phase_current_b, 0.1);
    EXPECT_NEAR(after.sensor, after.pv, 1) << "the reading is the load's again";
  }
}

TEST(ControllerModel, TelemetryCarriesEveryFieldTheControllerHas) {
  ControllerModel model;
  protocol::LiveRecord idle = model.Live();
  EXPECT_EQ(idle.position_valid, 0) << "no program was ever started";
  EXPECT_EQ(idle.range_from, 0);
  EXPECT_EQ(idle.range_to, 400);
  EXPECT_EQ(idle.fault_code, 0);
  EXPECT_EQ(idle.controller_type, kControllerType);
  EXPECT_EQ(idle.status_register, 0);

  ASSERT_TRUE(model.SetPoint(60, 1).ok);
  model.Advance(30);
  protocol::LiveRecord heating = model.Live();
  EXPECT_LT(heating.pv2, heating.pv) << "the second point lags the load";
  EXPECT_GT(heating.op, 0);
  // Phase a carries 16 at full output, so an output of 50 % gives 8.
  EXPECT_FLOAT_EQ(heating.phase_current_a, static_cast<float>(16.0 * heating.op / 100.0));
  EXPECT_GT(heating.phase_current_c, heating.phase_current_b);

  int differing = 0;
  for (int i = 0; i < 20; ++i) {
    // The sensor reading is worked out from the simulated time, so time moves on between samples.
    model.Advance(0.5);
    const protocol::LiveRecord t = model.Live();
    EXPECT_NEAR(t.sensor, t.pv, 0.11);
    if (t.sensor != t.pv) ++differing;
  }
  EXPECT_GT(differing, 10) << "the raw reading carries noise";

  LoadDemoPages(model);
  ASSERT_TRUE(model.StartProgram(1, 1).ok);
  // No Advance is needed first: starting a program already enters its first timed segment.
  protocol::LiveRecord running = model.Live();
  EXPECT_EQ(running.position_valid, 1);
  EXPECT_EQ(running.program_number, 1);
  EXPECT_EQ(running.status_register & kStatusRunning, kStatusRunning);
}

// The program starts from the measured value, so after the set-point phase
// of the script the first ramp runs down from 50 to 30.
TEST(ControllerModel, DemoProgramStartsFromPvAndEndsStopped) {
  ControllerModel model;
  ASSERT_TRUE(model.SetPoint(50, 1).ok);
  model.Advance(1500);
  model.ClearAllPages();
  LoadDemoPages(model);
  ASSERT_TRUE(model.StartProgram(1, 1).ok);

  protocol::LiveRecord start = model.Live();
  EXPECT_NEAR(start.sv, 50, 0.05);
  // 2135 s from 25; from 50 the first ramp takes 240 s instead of 60.
  EXPECT_NEAR(start.remaining_seconds, 2135 + 180, 1);

  std::vector<int32_t> pagesSeen;
  int32_t maxCycle = 0;
  // 2400 s reaches past the expected end at about 2315 s.
  for (int t = 0; t < 2400; t += 5) {
    model.Advance(5);
    protocol::LiveRecord sample = model.Live();
    // Records a page only when it changes, so the repeated passes of page 2 count as one visit;
    // maxCycle shows how many there were.
    if (pagesSeen.empty() || pagesSeen.back() != sample.current_page) {
      pagesSeen.push_back(sample.current_page);
    }
    if (sample.current_page == 2) maxCycle = std::max<int32_t>(maxCycle, sample.cycle);
  }
  EXPECT_EQ(pagesSeen, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(maxCycle, 3);

  protocol::LiveRecord end = model.Live();
  // Ending leaves the position where it was, on the End segment.
  EXPECT_EQ(end.segment_index, 7);
  EXPECT_EQ(end.remaining_seconds, 0u);
  EXPECT_EQ(end.status_register & (kStatusRunning | kStatusProgramEnded), kStatusProgramEnded);
  EXPECT_FALSE(end.status_register & kStatusEventOutput)
      << "the main End segment carries event 1, but no segment runs once the program ended";
  // A Reset end would have gone back to 50, the local set-point before the start.
  EXPECT_EQ(end.sv, 25);
}

TEST(ControllerModel, StopAndSetPointTakeOverFromARunningProgram) {
  ControllerModel model;
  LoadDemoPages(model);
  ASSERT_TRUE(model.StartProgram(1, 1).ok);
  // Stops halfway up the first 60 s ramp from 25 to 30, so the set-point freezes near 27.5, a
  // value no segment names.
  model.Advance(30);
  model.StopProgram();
  const double frozen = model.Sv();
  model.Advance(300);
  EXPECT_EQ(model.Sv(), frozen);
  EXPECT_EQ(model.Live().status_register & kStatusRunning, 0);

  ASSERT_TRUE(model.StartProgram(1, 1).ok);
  ASSERT_TRUE(model.SetPoint(42, 1).ok);
  model.Advance(10);
  EXPECT_EQ(model.Program().State(), ProgramState::Stopped);
  EXPECT_EQ(model.Sv(), 42);
}

TEST(ControllerModel, RefusesSetPointsOutsideTheRangeAndUnknownModes) {
  ControllerModel model;
  EXPECT_FALSE(model.SetPoint(-1, 1).ok);
  EXPECT_FALSE(model.SetPoint(400.5, 1).ok);
  // NaN compares false with both limits, so it needs the separate finiteness check.
  EXPECT_FALSE(model.SetPoint(std::nan(""), 1).ok);
  EXPECT_FALSE(model.SetPoint(50, 2).ok);
  // The refused calls must leave no trace: checks come before any change.
  EXPECT_EQ(model.Sv(), kAmbientCelsius);
  // With the pages loaded, only the bad mode can be the reason for the refusal.
  LoadDemoPages(model);
  EXPECT_FALSE(model.StartProgram(1, 7).ok);
  EXPECT_EQ(model.Program().State(), ProgramState::Idle);
}

}  // namespace
}  // namespace sim
