// controller-sim: the simulated temperature controller, or a plant of
// them behind one gateway or on one RTU line, as a Modbus server.  Once
// its transports are open it prints, each when served and in this order,
// "listening on ADDRESS:PORT" (Modbus TCP), "rtu listening on ADDRESS:PORT"
// (RTU over TCP), "serial line on PATH" and, with --http, "front panel on
// http://ADDRESS:PORT/"; SIGINT or SIGTERM end it with exit code 0.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "simulator/modbus/modbus_server.h"
#include "simulator/exchange/fault_board.h"
#include "simulator/panel/front_panel_server.h"
#include "simulator/exchange/panel_feed.h"
#include "simulator/plant/plant.h"
#include "simulator/memory/plant_memory.h"
#include "simulator/main/sim_options.h"
#include "simulator/plant/trace_writer.h"
#include "sondex_version.h"

namespace {

// Every console message is one whole line written in one piece.
void PrintLine(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string error;
  if (!sim::ParseSimOptions(argc, argv, &options, &error)) {
    PrintLine(stderr, "controller-sim: " + error);
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SimUsage().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (options.version) {
    PrintLine(stdout, "controller-sim " SONDEX_VERSION);
    return 0;
  }

  sim::TraceWriter trace;
  if (!options.traceFile.empty() &&
      !trace.Open(options.traceFile, options.modbus.speed, options.units, &error)) {
    PrintLine(stderr, "controller-sim: " + error);
    return 1;
  }

  boost::asio::io_context io(1);
  sim::Plant plant(options.units, options.coupling, trace.IsOpen() ? &trace : nullptr);
  if (!options.memoryFile.empty()) {
    if (!sim::RestorePlantMemory(options.memoryFile, &plant, &error)) {
      PrintLine(stderr, "controller-sim: " + error);
      return 1;
    }
    plant.SetProgramMemoryStore(
        std::make_unique<sim::ProgramMemoryFile>(options.memoryFile, stderr, "controller-sim: "));
  }
  sim::FaultBoard faults(options.initialFaults);
  faults.Schedule(options.scheduledFaults);
  sim::PanelFeed feed;
  const bool withPanel = !options.httpAddress.empty();
  sim::ModbusServer server(io, options.modbus, &plant, &faults, withPanel ? &feed : nullptr);
  if (!server.Listen(&error)) {
    PrintLine(stderr, "controller-sim: " + error);
    return 1;
  }
  // Declared after the Modbus server so that it stops first: the panel
  // never outlives the feed it reads.
  panel::FrontPanelServer frontPanel;
  if (withPanel) {
    std::vector<int> served(options.units.begin(), options.units.end());
    if (!frontPanel.Start(options.httpAddress, options.httpPort, &feed, &faults, served, &error,
                          sim::ServesRtu(options.modbus))) {
      PrintLine(stderr, "controller-sim: " + error);
      return 1;
    }
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    server.Stop();
    io.stop();
  });

  if (options.modbus.mbap) PrintLine(stdout, "listening on " + server.LocalAddress());
  if (options.modbus.rtuTcp) PrintLine(stdout, "rtu listening on " + server.RtuLocalAddress());
  if (!server.LinePath().empty()) PrintLine(stdout, "serial line on " + server.LinePath());
  if (withPanel) PrintLine(stdout, "front panel on " + frontPanel.Url());
  io.run();
  frontPanel.Stop();
  trace.Flush();
  return 0;
}
