#include "simulator/memory/plant_memory.h"

#include <vector>

#include "simulator/memory/program_memory_file.h"

namespace sim {

bool RestorePlantMemory(const std::string& path, Plant* plant, std::string* error) {
  std::vector<int32_t> served;
  for (const auto& unit : plant->Units()) served.push_back(unit->UnitId());
  std::vector<StoredUnit> units;
  if (!ReadProgramMemoryFile(path, served, &units, error)) return false;
  for (const StoredUnit& stored : units) {
    ControllerUnit* unit = plant->Find(static_cast<uint8_t>(stored.unitId));
    for (const protocol::Page& page : stored.pages) {
      const protocol::Outcome restored = unit->RestorePage(page);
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
  std::vector<StoredUnit> units;
  for (const auto& unit : plant.Units()) units.push_back(StoredUnit{unit->UnitId(), unit->StoredPages()});
  return WriteProgramMemoryFile(path, units, error);
}

}  // namespace sim
