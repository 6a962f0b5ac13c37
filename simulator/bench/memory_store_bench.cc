// Benchmark, by hand (not a test): how long storing the program memory file
// takes after a load, the step that runs before a load's answer goes out.
// Two plants: the demo's (one unit, two pages of 8 and 4 segments) and the
// largest a load can leave behind in the file of an 8-unit plant (every one
// of the 10 pages of every unit loaded with 16 segments).
// Usage: build/<preset>/bin/memory_store_bench FILE [ROUNDS]   (default 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulator/plant/plant.h"
#include "simulator/memory/plant_memory.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: memory_store_bench FILE [ROUNDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  const struct {
    const char* name;
    std::vector<uint8_t> ids;
    int32_t pages;
    int segments;
  } plants[] = {{"1 unit x 2 pages x 8/4 segments", {1}, 2, 8},
                {"8 units x 10 pages x 16 segments", {1, 2, 3, 4, 5, 6, 7, 8}, protocol::kPageCount,
                 protocol::kSlotsPerPage}};
  for (const auto& shape : plants) {
    sim::Plant plant(shape.ids, 0, nullptr);
    for (uint8_t id : shape.ids) {
      for (int32_t page = 1; page <= shape.pages; ++page) {
        protocol::Page stored;
        stored.page = page;
        stored.is_first_page = page == 1 ? 1 : 0;
        stored.end_type = 0;
        const int segments = page == 2 && shape.pages == 2 ? shape.segments / 2 : shape.segments;
        stored.segment_count = segments;
        for (int s = 0; s < segments; ++s) {
          stored.slots[s] = protocol::Segment{100.0 + s, 5.0 + s, 1, s % 2, 0, 0};
        }
        const protocol::Outcome restored = plant.Find(id)->RestorePage(stored);
        if (!restored.ok) {
          std::fprintf(stderr, "page refused: %s\n", restored.reason.c_str());
          return 1;
        }
      }
    }
    std::vector<double> ms;
    std::string error;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!sim::StorePlantMemory(path, plant, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("store of %s, %d rounds: median %.2f ms, max %.2f ms\n", shape.name, rounds, ms[ms.size() / 2],
                ms.back());
  }
  return 0;
}
