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
#include "simulator/memory/file_store.h"
#include "simulator/plant/program_memory_store.h"

namespace sim {

// The version written.  Version 1 (a page's segments only, and only the
// pages whose first segment is not End) is still read: it lacks what an
// End-first page and the slots a longer load left behind hold, and the file
// is written back as version 2 at start.
constexpr int kProgramMemoryVersion = 2;

// How many of page's slots the file keeps: its segment_count segments and,
// after them, what an earlier, longer load left there, up to the last slot
// that is not empty (End with every field 0, as a cleared page holds).  The
// slots after them read as empty ones.
int32_t KeptSlots(const protocol::Page& page);

// The document for units, in the order given, at kProgramMemoryVersion.
std::string FormatProgramMemory(const std::vector<StoredUnit>& units);

// Parses a document of version 1 or 2.  Returns false with *error set (one
// line) when it is not JSON or cut short, has another format or version,
// names a unit that is not in servedUnits or a unit or page twice, or holds
// a page that protocol::CheckPageLoad refuses, or a left-over slot the same
// rules refuse.  On success *units holds one entry per unit of the document,
// nothing for served units it does not name; each page holds every slot the
// document gives, the others empty.
bool ParseProgramMemory(const std::string& text, const std::vector<int32_t>& servedUnits,
                        std::vector<StoredUnit>* units, std::string* error);

// ParseProgramMemory on the file at path.  A missing file reads as an empty
// memory (*units empty, true).  Every error names the file.
bool ReadProgramMemoryFile(const std::string& path, const std::vector<int32_t>& servedUnits,
                           std::vector<StoredUnit>* units, std::string* error);

// Replaces the file at path with the document for units, durably (see
// ReplaceFileDurably, which calls makes).  The error names the file.
bool WriteProgramMemoryFile(const std::string& path, const std::vector<StoredUnit>& units,
                            std::string* error, FileCalls* calls);
bool WriteProgramMemoryFile(const std::string& path, const std::vector<StoredUnit>& units,
                            std::string* error);

}  // namespace sim

#endif  // SONDEX_SIMULATOR_MEMORY_PROGRAM_MEMORY_FILE_H_
