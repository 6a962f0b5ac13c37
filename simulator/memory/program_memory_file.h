// controller-sim's program memory on disk: every unit's loaded pages in one
// versioned JSON document (docs/controller-sim.md, "Program memory file"),
// so a plant keeps its programs across a restart as real controllers do.
// Plain records in, text out and back; no unit or server knowledge.
#ifndef SONDEX_SIMULATOR_MEMORY_PROGRAM_MEMORY_FILE_H_
#define SONDEX_SIMULATOR_MEMORY_PROGRAM_MEMORY_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "controller_protocol/page.h"
#include "simulator/plant/program_memory_store.h"

namespace sim {

constexpr int kProgramMemoryVersion = 1;

// The document for units, in the order given.
std::string FormatProgramMemory(const std::vector<StoredUnit>& units);

// Parses a document.  Returns false with *error set (one line) when it is
// not JSON or cut short, has another format or version, names a unit that
// is not in servedUnits or a unit or page twice, or holds a page that
// protocol::CheckPageLoad refuses.  On success *units holds one entry per
// unit of the document, nothing for served units it does not name.
bool ParseProgramMemory(const std::string& text, const std::vector<int32_t>& servedUnits,
                        std::vector<StoredUnit>* units, std::string* error);

// ParseProgramMemory on the file at path.  A missing file reads as an empty
// memory (*units empty, true).  Every error names the file.
bool ReadProgramMemoryFile(const std::string& path, const std::vector<int32_t>& servedUnits,
                           std::vector<StoredUnit>* units, std::string* error);

// Replaces the file at path with the document for units, durably (see
// ReplaceFileDurably).  The error names the file.
bool WriteProgramMemoryFile(const std::string& path, const std::vector<StoredUnit>& units,
                            std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_PROGRAM_MEMORY_FILE_H_
