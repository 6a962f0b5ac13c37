// The plant's program memory kept in a file (--memory): every unit's pages
// restored at start, and stored again, by the plant's own store, whenever
// one changes.  Runs on the thread that owns the plant.
#ifndef SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_
#define SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_

#include <cstdio>
#include <string>
#include <vector>

#include "simulator/memory/file_store.h"
#include "simulator/plant/plant.h"
#include "simulator/plant/program_memory_store.h"

namespace sim {

// The store of a plant whose memory is the file at path: each Store
// replaces the file durably; a failure writes errorPrefix + one line naming
// the file and the fault to errors, in one piece ("controller-sim:
// plant.json: cannot be stored: rename the temporary file: No space left on
// device"), and the plant answers the request with exception 04.  errors
// must outlive it; so must calls, the system's calls unless a test brings
// its own.
class ProgramMemoryFile : public ProgramMemoryStore {
 public:
  ProgramMemoryFile(std::string path, std::FILE* errors, std::string errorPrefix)
      : ProgramMemoryFile(std::move(path), errors, std::move(errorPrefix), nullptr) {}
  ProgramMemoryFile(std::string path, std::FILE* errors, std::string errorPrefix, FileCalls* calls)
      : path_(std::move(path)),
        errors_(errors),
        errorPrefix_(std::move(errorPrefix)),
        calls_(calls != nullptr ? calls : &system_) {}
  ProgramMemoryFile(const ProgramMemoryFile&) = delete;
  ProgramMemoryFile& operator=(const ProgramMemoryFile&) = delete;
  bool Store(const std::vector<StoredUnit>& units) override;

 private:
  const std::string path_;
  std::FILE* const errors_;
  const std::string errorPrefix_;
  SystemFileCalls system_;
  FileCalls* const calls_;
};

// Loads every page the file at path holds into its unit, through the checks
// a load over Modbus goes through (a page with left-over slots as the
// longer load that left them, then the page), so that every program-memory
// register reads as it did when the file was written; then stores the
// memory back at once, so
// that a file that cannot be written is found before any client relies on
// it.  A missing file is an empty memory.  Returns false with *error set to
// one line naming the file and the fault; the plant may then hold some of
// the file's pages and must not serve.  The plant's ProgramMemoryFile is
// the caller's to give it.
bool RestorePlantMemory(const std::string& path, Plant* plant, std::string* error);

// Replaces the file at path with every unit's pages, durably.  False with
// *error set to one line naming the file.
bool StorePlantMemory(const std::string& path, const Plant& plant, std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_PLANT_MEMORY_H_
