// The plant behind one gateway: one ControllerUnit per unit id, in the order
// the command line lists them, on one simulated clock.  Neighbouring units in
// that order exchange heat in proportion to the difference of their load
// temperatures, so the zones of a multi-zone furnace pull on each other.
// Every whole simulated second is sampled once, one SecondSample per unit,
// and that sample goes to the trace and to the second observer.
// One thread only: the server's (or the test's); time is given, not read.
#ifndef SONDEX_SIMULATOR_PLANT_PLANT_H_
#define SONDEX_SIMULATOR_PLANT_PLANT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "simulator/plant/controller_unit.h"
#include "simulator/plant/program_memory_store.h"
#include "simulator/plant/second_sample.h"
#include "simulator/plant/trace_writer.h"

namespace sim {

class Plant {
 public:
  // unitIds: 1..247 each, no repeats, at least one (the options check it).
  // coupling: 1/s, 0..kMaxCoupling (see CouplingStep).  trace may be null;
  // it must outlive the plant.  Samples second 0 and writes its trace rows
  // at once.
  Plant(const std::vector<uint8_t>& unitIds, double coupling, TraceWriter* trace);

  // The unit with that id, or null when the plant does not serve it.
  ControllerUnit* Find(uint8_t unitId);
  // In list order.
  const std::vector<std::unique_ptr<ControllerUnit>>& Units() const { return units_; }

  // Advances every unit to simulatedSeconds since power-on (never
  // backwards), in steps of at most ThermalProcess::kMaxStepSeconds, with
  // the heat exchange after each step; at each whole second passed it
  // samples every unit, writes the samples to the trace and hands them to
  // the second observer.  Flushes the trace.
  void AdvanceTo(double simulatedSeconds);
  double Now() const { return now_; }

  // A connection closed: every unit drops its page buffer.
  void ForgetConnection(ConnectionId connection);

  // Writes values from address on into unit (one of this plant's), for
  // connection: the unit stages the write (ControllerUnit::StageWrite),
  // and when it was accepted and changes program memory the plant's store
  // keeps the memory it would leave, before it takes effect.  Returns 0
  // when the write took effect, else its exception: the unit's refusal, or
  // 4 (server device failure) when the store failed.  Either way a refused
  // write changed nothing.
  ExceptionCode Write(ControllerUnit* unit, uint16_t address, const std::vector<uint16_t>& values,
                      ConnectionId connection);

  // Every unit's program memory, in list order.
  std::vector<StoredUnit> ProgramMemory() const;

  // Gives the plant the store that keeps its program memory across
  // restarts (see Write); null (the default): none, nothing is kept.
  void SetProgramMemoryStore(std::unique_ptr<ProgramMemoryStore> store) { store_ = std::move(store); }

  // Called on the plant's thread at each whole simulated second AdvanceTo
  // passes, after the trace rows of that second, with that second's
  // samples (one per unit, in list order; valid during the call).  Null
  // (the default): none.
  using SecondObserver = std::function<void(const std::vector<SecondSample>& samples)>;
  void SetSecondObserver(SecondObserver observer) { secondObserver_ = std::move(observer); }
  // The samples of the last whole second sampled (second 0 until AdvanceTo
  // passes second 1), one per unit in list order.
  const std::vector<SecondSample>& LastSecond() const { return lastSecond_; }

 private:
  // Samples every unit at whole second `second`, writes the trace rows.
  void Sample(int64_t second);
  void ExchangeHeat(double seconds);

  std::vector<std::unique_ptr<ControllerUnit>> units_;
  std::array<int16_t, 256> indexOf_{};  // unit id -> index in units_, -1 when not served
  double coupling_;
  TraceWriter* trace_;
  std::unique_ptr<ProgramMemoryStore> store_;
  SecondObserver secondObserver_;
  std::vector<SecondSample> lastSecond_;
  double now_ = 0;
  int64_t nextRow_ = 1;
};

// The largest --coupling: beyond it one step of the exchange would move a
// zone past its neighbours' mean.
constexpr double kMaxCoupling = 1.0;

}  // namespace sim

#endif  // SONDEX_SIMULATOR_PLANT_PLANT_H_
