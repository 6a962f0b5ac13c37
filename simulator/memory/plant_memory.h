// The plant's program memory kept in a file (--memory): every unit's pages
// restored at start, and stored again whenever one changes.  Runs on the
// thread that owns the plant.
#ifndef SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_
#define SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_

#include <string>

#include "simulator/plant/plant.h"

namespace sim {

// Loads every page the file at path holds into its unit, through the checks
// a load over Modbus goes through, then stores the memory back at once, so
// that a file that cannot be written is found before any client relies on
// it.  A missing file is an empty memory.  Returns false with *error set to
// one line naming the file and the fault; the plant may then hold some of
// the file's pages and must not serve.
bool RestorePlantMemory(const std::string& path, Plant* plant, std::string* error);

// Replaces the file at path with every unit's pages, durably.  False with
// *error set to one line naming the file.
bool StorePlantMemory(const std::string& path, const Plant& plant, std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_
