/*
 * Turns stored units into the text of the program memory file and back. Writing formats the
 * complete document and hands it to the durable replace. Reading goes down from document to unit
 * to page to segment, and each level checks an object's keys before it fetches a value. The first
 * fault ends the parse with false and one line in *error, which gains its place in the document on
 * the way down and the file's path at the end. KeptSlots decides which slots past a page's
 * segments are worth writing, and the reader puts them back in the same positions.
 */
#include "simulator/memory/program_memory_file.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "controller_protocol/page_rules.h"
#include "simulator/memory/file_store.h"
#include "simulator/memory/page_json.h"

namespace sim {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kFormatName = "controller-sim program memory";

// The keys each object must have, and no others: a misspelt key is a fault,
// not a default silently taken.
bool HasExactly(const json& object, std::initializer_list<const char*> keys, const std::string& where,
                std::string* error) {
  // Missing keys are reported before unknown ones, so a misspelt key shows up first as the right
  // name missing.
  if (!object.is_object()) {
    *error = where + ": expected an object";
    return false;
  }
  for (const char* key : keys) {
    if (!object.contains(key)) {
      *error = where + ": \"" + key + "\" is missing";
      return false;
    }
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }) == keys.end()) {
      *error = where + ": unknown key \"" + it.key() + "\"";
      return false;
    }
  }
  return true;
}

bool Integer(const json& object, const char* key, const std::string& where, int32_t* value,
             std::string* error) {
  const json& v = object.at(key);
  // HasExactly must have passed, because at throws on a missing key. The type is tested before get
  // for the same reason: get throws on a string. A value written 3.0 is a float to the parser and
  // is refused.
  if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX) {
    *error = where + ": \"" + key + "\" must be an integer";
    return false;
  }
  *value = static_cast<int32_t>(v.get<int64_t>());
  return true;
}

bool Number(const json& object, const char* key, const std::string& where, double* value,
            std::string* error) {
  const json& v = object.at(key);
  // An integer is taken too: 150 reads as 150.0.
  if (!v.is_number()) {
    *error = where + ": \"" + key + "\" must be a number";
    return false;
  }
  *value = v.get<double>();
  return true;
}

bool ParseSegment(const json& object, const std::string& where, protocol::Segment* segment,
                  std::string* error) {
  // The key check stands first because the reads after it rely on every key being there; the chain
  // stops at the first fault, so a later one cannot overwrite its message.
  return HasExactly(object, {"mode", "target", "parameter", "event_output", "call_program", "call_cycles"},
                    where, error) &&
         Integer(object, "mode", where, &segment->mode, error) &&
         Number(object, "target", where, &segment->target, error) &&
         Number(object, "parameter", where, &segment->parameter, error) &&
         Integer(object, "event_output", where, &segment->event_output, error) &&
         Integer(object, "call_program", where, &segment->call_program, error) &&
         Integer(object, "call_cycles", where, &segment->call_cycles, error);
}

// Reads the segments of array key into page's slots from slot first on;
// label names one in an error ("segment", "slot").
bool ParseSlots(const json& object, const char* key, const char* label, const std::string& where,
                size_t first, protocol::Page* page, std::string* error) {
  const json& slots = object.at(key);
  if (!slots.is_array()) {
    *error = where + ": \"" + key + "\" must be an array";
    return false;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    protocol::Segment segment;
    // Slots count from 0 in messages, and left-over ones go on from the segments: after 2
    // segments, the first entry of left_over is "slot 2".
    const size_t slot = first + i;
    if (!ParseSegment(slots[i], where + ", " + label + " " + std::to_string(slot), &segment, error)) {
      return false;
    }
    // Entries beyond the page's last slot are parsed but not kept; the caller refuses the page by
    // its count.
    if (slot < page->slots.size()) page->slots[slot] = segment;
  }
  return true;
}

bool ParsePage(const json& object, const std::string& unitWhere, size_t index, int version,
               protocol::Page* page, std::string* error) {
  // Until the page number has been read, an error can name the page only by its place in the list,
  // counted from 1.
  std::string where = unitWhere + ", page entry " + std::to_string(index + 1);
  const bool keys =
      version == 1
          ? HasExactly(object, {"page", "cycle_count", "is_first_page", "end_type", "segments"}, where, error)
          : HasExactly(object, {"page", "cycle_count", "is_first_page", "end_type", "segments", "left_over"},
                       where, error);
  if (!keys || !Integer(object, "page", where, &page->page, error)) return false;
  where = unitWhere + ", page " + std::to_string(page->page);
  if (!Integer(object, "cycle_count", where, &page->cycle_count, error) ||
      !Integer(object, "is_first_page", where, &page->is_first_page, error) ||
      !Integer(object, "end_type", where, &page->end_type, error) ||
      !ParseSlots(object, "segments", "segment", where, 0, page, error)) {
    return false;
  }
  const size_t segments = object.at("segments").size();
  if (segments == 0) {
    *error = where + ": no segments";
    return false;
  }
  // Every segment is read; a page holds 16, and the rules refuse a count
  // beyond them.
  page->segment_count = static_cast<int32_t>(std::min<size_t>(segments, INT32_MAX));
  // The segments are checked alone first, as the load that last set the page, so that a fault in
  // them is not blamed on the left-over slots.
  const protocol::Outcome checked = protocol::CheckPageLoad(*page);
  if (!checked.ok) {
    *error = where + ": refused: " + checked.reason;
    return false;
  }
  // Version 1 has no left_over key; the slots after the segments stay as a fresh Page has them.
  if (version == 1) return true;
  if (!ParseSlots(object, "left_over", "slot", where, segments, page, error)) return false;
  // 2 segments and 3 left-over slots make 5; 10 and 7 make 17, one more than a page's 16, and are
  // refused.
  const size_t slots = segments + object.at("left_over").size();
  if (slots > page->slots.size()) {
    *error = where + ": " + std::to_string(slots) + " slots, a page holds " +
             std::to_string(page->slots.size());
    return false;
  }
  // Each left-over slot was a segment of an accepted load once; the same
  // rules hold them, or a read would show what no load could have left.
  protocol::Page whole = *page;
  // Only the copy gets the larger count. The page handed back keeps its own segment_count, which
  // tells segments from left-over slots.
  whole.segment_count = static_cast<int32_t>(slots);
  const protocol::Outcome kept = protocol::CheckPageLoad(whole);
  if (!kept.ok) {
    *error = where + ": left-over slots refused: " + kept.reason;
    return false;
  }
  return true;
}

bool ParseUnit(const json& object, size_t index, int version, const std::vector<int32_t>& servedUnits,
               StoredUnit* unit, std::string* error) {
  const std::string entry = "unit entry " + std::to_string(index + 1);
  if (!HasExactly(object, {"unit", "pages"}, entry, error) ||
      !Integer(object, "unit", entry, &unit->unitId, error)) {
    return false;
  }
  const std::string where = "unit " + std::to_string(unit->unitId);
  // A unit that is not served is a fault rather than passed over: RestorePlantMemory writes the
  // file back from the plant's units, and the pages skipped here would be gone from it.
  if (std::find(servedUnits.begin(), servedUnits.end(), unit->unitId) == servedUnits.end()) {
    *error = where + " is not served";
    return false;
  }
  const json& pages = object.at("pages");
  if (!pages.is_array()) {
    *error = where + ": \"pages\" must be an array";
    return false;
  }
  std::set<int32_t> seen;
  for (size_t i = 0; i < pages.size(); ++i) {
    // A fresh page for each entry, so that slots of one cannot show through in the next.
    protocol::Page page;
    if (!ParsePage(pages[i], where, i, version, &page, error)) return false;
    if (!seen.insert(page.page).second) {
      *error = where + ": page " + std::to_string(page.page) + " appears twice";
      return false;
    }
    unit->pages.push_back(std::move(page));
  }
  return true;
}

// The sign is asked for separately because -0.0 == 0 holds, and a slot with a -0.0 would otherwise
// be dropped from the file.
bool IsEmpty(const protocol::Segment& slot) {
  // -0.0 reads back with its sign bit set: it is not an empty slot's 0.
  return slot.mode == static_cast<int32_t>(protocol::SegmentMode::End) && slot.target == 0 &&
         !std::signbit(slot.target) && slot.parameter == 0 && !std::signbit(slot.parameter) &&
         slot.event_output == 0 && slot.call_program == 0 && slot.call_cycles == 0;
}

json MemoryPageJson(const protocol::Page& page) {
  json object = PageJson(page);
  json leftOver = json::array();
  // With nothing left over the array is empty but still written, since the reader demands the key
  // in version 2.
  for (int32_t i = page.segment_count; i < KeptSlots(page); ++i) leftOver.push_back(SegmentJson(page.slots[i]));
  object["left_over"] = std::move(leftOver);
  return object;
}

}  // namespace

int32_t KeptSlots(const protocol::Page& page) {
  // Works back from the last slot to the first that is not empty, so empty slots before it are
  // kept and positions hold: with 2 segments and only the fifth slot filled after them, the result
  // is 5. It stops at segment_count, so an End segment that belongs to the load is not trimmed.
  int32_t kept = static_cast<int32_t>(page.slots.size());
  while (kept > page.segment_count && IsEmpty(page.slots[kept - 1])) --kept;
  return kept;
}

std::string FormatProgramMemory(const std::vector<StoredUnit>& units) {
  json unitList = json::array();
  for (const StoredUnit& unit : units) {
    json pages = json::array();
    for (const protocol::Page& page : unit.pages) pages.push_back(MemoryPageJson(page));
    unitList.push_back(json{{"unit", unit.unitId}, {"pages", std::move(pages)}});
  }
  const json document{{"format", kFormatName}, {"version", kProgramMemoryVersion}, {"units", unitList}};
  // An indent of 1 puts each value on its own line.
  return document.dump(1) + "\n";
}

bool ParseProgramMemory(const std::string& text, const std::vector<int32_t>& servedUnits,
                        std::vector<StoredUnit>* units, std::string* error) {
  units->clear();
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    // The parser without exceptions says only that it failed; the
    // exception's text says where, which a person fixing the file needs.
    try {
      const json again = json::parse(text);
    } catch (const json::parse_error& e) {
      std::string what = e.what();
      // The library's text opens with its exception name and number in brackets; only what follows
      // is of use to the reader.
      const size_t bracket = what.find("] ");
      *error = "not a JSON document: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
      return false;
    }
    *error = "not a JSON document";
    return false;
  }
  if (!HasExactly(document, {"format", "version", "units"}, "document", error)) return false;
  if (document.at("format") != kFormatName) {
    *error = "not a controller-sim program memory file (\"format\" is not \"" + std::string(kFormatName) +
             "\")";
    return false;
  }
  const json& versionValue = document.at("version");
  // The type is tested first, since get would throw on a version given as a string.
  if (!versionValue.is_number_integer() || versionValue.get<int64_t>() < 1 ||
      versionValue.get<int64_t>() > kProgramMemoryVersion) {
    *error = "version " + versionValue.dump() + " is not a version this controller-sim reads (1.." +
             std::to_string(kProgramMemoryVersion) + ")";
    return false;
  }
  const int version = versionValue.get<int>();
  const json& unitList = document.at("units");
  if (!unitList.is_array()) {
    *error = "\"units\" must be an array";
    return false;
  }
  std::set<int32_t> seen;
  for (size_t i = 0; i < unitList.size(); ++i) {
    StoredUnit unit;
    if (!ParseUnit(unitList[i], i, version, servedUnits, &unit, error)) {
      // Units accepted before the fault are dropped too, so a failed parse leaves an empty list
      // and not half a memory.
      units->clear();
      return false;
    }
    if (!seen.insert(unit.unitId).second) {
      *error = "unit " + std::to_string(unit.unitId) + " appears twice";
      units->clear();
      return false;
    }
    units->push_back(std::move(unit));
  }
  return true;
}

bool ReadProgramMemoryFile(const std::string& path, const std::vector<int32_t>& servedUnits,
                           std::vector<StoredUnit>* units, std::string* error) {
  // Cleared here as well as in the parser, because a missing file returns success without reaching
  // it.
  units->clear();
  std::string text;
  std::string why;
  switch (ReadWholeFile(path, &text, &why)) {
    case ReadResult::Missing:
      return true;
    case ReadResult::Failed:
      *error = path + ": cannot be read: " + why;
      return false;
    case ReadResult::Read:
      break;
  }
  // The fault goes to why first, so that the path can be put in front of it.
  if (!ParseProgramMemory(text, servedUnits, units, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool WriteProgramMemoryFile(const std::string& path, const std::vector<StoredUnit>& units,
                            std::string* error) {
  SystemFileCalls system;
  return WriteProgramMemoryFile(path, units, error, &system);
}

bool WriteProgramMemoryFile(const std::string& path, const std::vector<StoredUnit>& units,
                            std::string* error, FileCalls* calls) {
  std::string why;
  // The text is complete before the replace begins, so no file is touched while it is being
  // formatted.
  if (!ReplaceFileDurably(path, FormatProgramMemory(units), &why, calls)) {
    *error = path + ": cannot be stored: " + why;
    return false;
  }
  return true;
}

}  // namespace sim
