/*
 * Carries program memory between a plant and its file. At start the whole file is parsed before a
 * page reaches the plant; the pages are then replayed into their units and the result is written
 * back. After that, each Store replaces the file with the units it is handed.
 */
#include "simulator/memory/plant_memory.h"

#include <vector>

#include "simulator/memory/program_memory_file.h"

namespace sim {

bool ProgramMemoryFile::Store(const std::vector<StoredUnit>& units) {
  std::string why;
  if (WriteProgramMemoryFile(path_, units, &why, calls_)) return true;
  const std::string line = errorPrefix_ + why + "\n";
  std::fwrite(line.data(), 1, line.size(), errors_);
  std::fflush(errors_);
  return false;
}

bool RestorePlantMemory(const std::string& path, Plant* plant, std::string* error) {
  std::vector<int32_t> served;
  for (const auto& unit : plant->Units()) served.push_back(unit->UnitId());
  std::vector<StoredUnit> units;
  if (!ReadProgramMemoryFile(path, served, &units, error)) return false;
  for (const StoredUnit& stored : units) {
    // The reader refuses units outside served, so the id is one the plant has.
    ControllerUnit* unit = plant->Find(static_cast<uint8_t>(stored.unitId));
    for (const protocol::Page& page : stored.pages) {
      // A load writes only its own segments: the slots after them come back
      // the way they came, with the longer load that left them.
      protocol::Page longer = page;
      longer.segment_count = KeptSlots(page);
      protocol::Outcome restored = unit->RestorePage(longer);
      // With 2 segments and left-over slots up to the fifth, the first restore loads 5 and this
      // one loads 2 over them. Equal counts mean nothing was left over.
      if (restored.ok && longer.segment_count != page.segment_count) restored = unit->RestorePage(page);
      if (!restored.ok) {
        *error = path + ": unit " + std::to_string(stored.unitId) + ", page " + std::to_string(page.page) +
                 ": refused: " + restored.reason;
        return false;
      }
    }
  }
  return StorePlantMemory(path, *plant, error);
}

bool StorePlantMemory(const std::string& path, const Plant& plant, std::string* error) {
  return WriteProgramMemoryFile(path, plant.ProgramMemory(), error);
}

}  // namespace sim
