// The OpenMP regions that reads open run on the reading thread alone; every other region, and one
// opened inside a region of the runtime, is still the runtime's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../src/SerialRegions.h"

namespace platform::vision {
namespace {

struct Seen {
  std::mutex lock;
  int calls = 0;
  std::vector<std::thread::id> threads;
  std::vector<int> levels;
  std::vector<unsigned> sections;
};

void body(void* data) {
  Seen& seen = *static_cast<Seen*>(data);
  std::lock_guard hold(seen.lock);
  ++seen.calls;
  seen.threads.push_back(std::this_thread::get_id());
  seen.levels.push_back(omp_get_level());
}

void sectionsBody(void* data) {
  Seen& seen = *static_cast<Seen*>(data);
  for (unsigned s = GOMP_sections_next(); s != 0; s = GOMP_sections_next()) {
    std::lock_guard hold(seen.lock);
    seen.sections.push_back(s);
  }
  GOMP_sections_end_nowait();
}

// A region of the runtime whose body opens a region inside a serial scope.
void outerBody(void* data) {
  const detail::SerialRegions serial;
  GOMP_parallel(body, data, 1, 0);
}

// Tesseract's calls find the program's entry points only when the program exports them.
TEST(SerialRegions, TheProgramsEntryPointsComeBeforeTheRuntimes) {
  const std::vector<std::pair<const char*, void*>> entries{
      {"GOMP_parallel", reinterpret_cast<void*>(&GOMP_parallel)},
      {"GOMP_parallel_sections", reinterpret_cast<void*>(&GOMP_parallel_sections)},
      {"GOMP_sections_next", reinterpret_cast<void*>(&GOMP_sections_next)},
      {"GOMP_sections_end_nowait", reinterpret_cast<void*>(&GOMP_sections_end_nowait)}};
  for (const auto& [name, ours] : entries) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), ours) << name;
}

TEST(SerialRegions, ReadsRunTheirRegionsAloneAndTheRuntimeKeepsTheRest) {
  // Each case on a new thread, whose OpenMP settings are the runtime's defaults.
  auto onThread = [](auto run) { std::thread(run).join(); };
  Seen inScope;
  std::thread::id reader;
  onThread([&] {
    reader = std::this_thread::get_id();
    const detail::SerialRegions serial;
    GOMP_parallel(body, &inScope, 4, 0);
    GOMP_parallel_sections(sectionsBody, &inScope, 4, 3, 0);
  });
  EXPECT_EQ(inScope.calls, 1);
  EXPECT_EQ(inScope.threads, std::vector<std::thread::id>{reader});
  EXPECT_EQ(inScope.levels, std::vector<int>{0});
  EXPECT_EQ(inScope.sections, (std::vector<unsigned>{1, 2, 3}));

  Seen outOfScope;
  onThread([&] {
    GOMP_parallel(body, &outOfScope, 2, 0);
    GOMP_parallel_sections(sectionsBody, &outOfScope, 2, 3, 0);
  });
  // The runtime's threads end their regions through its own barrier, out of ThreadSanitizer's
  // sight: what they wrote is read under the lock they wrote it under.
  std::lock_guard hold(outOfScope.lock);
  EXPECT_GE(outOfScope.calls, 1);
  for (int level : outOfScope.levels) EXPECT_EQ(level, 1);
  std::sort(outOfScope.sections.begin(), outOfScope.sections.end());
  EXPECT_EQ(outOfScope.sections, (std::vector<unsigned>{1, 2, 3}));

  Seen nested;
  onThread([&] { GOMP_parallel(outerBody, &nested, 1, 0); });
  std::lock_guard holdNested(nested.lock);
  EXPECT_EQ(nested.calls, 1);
  EXPECT_EQ(nested.levels, std::vector<int>{2});
}

}  // namespace
}  // namespace platform::vision
