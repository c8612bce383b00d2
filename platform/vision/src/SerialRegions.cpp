#include "SerialRegions.h"

#include "LibraryDefinition.h"

namespace {

thread_local int serialDepth = 0;
// The sections of the innermost serial sections region: the next to hand out and how many.
thread_local bool inSerialSections = false;
thread_local unsigned nextSection = 0;
thread_local unsigned sectionCount = 0;

template <typename F>
F runtimeEntry(const char* name) {
  return platform::vision::detail::libraryDefinition<F>("The OpenMP runtime", name);
}

}  // namespace

namespace platform::vision::detail {

// Only a thread outside every region of the runtime: in one, the body's own share of a loop
// would follow that region's team.
SerialRegions::SerialRegions() : entered_(omp_get_level() == 0) {
  if (entered_) ++serialDepth;
}

SerialRegions::~SerialRegions() {
  if (entered_) --serialDepth;
}

}  // namespace platform::vision::detail

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags) {
  if (serialDepth > 0) {
    fn(data);
    return;
  }
  static const auto runtime = runtimeEntry<decltype(&GOMP_parallel)>("GOMP_parallel");
  runtime(fn, data, threads, flags);
}

extern "C" void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned threads,
                                       unsigned count, unsigned flags) {
  if (serialDepth > 0) {
    const bool outerIn = inSerialSections;
    const unsigned outerNext = nextSection, outerCount = sectionCount;
    inSerialSections = true;
    nextSection = 1;
    sectionCount = count;
    fn(data);
    inSerialSections = outerIn;
    nextSection = outerNext;
    sectionCount = outerCount;
    return;
  }
  static const auto runtime =
      runtimeEntry<decltype(&GOMP_parallel_sections)>("GOMP_parallel_sections");
  runtime(fn, data, threads, count, flags);
}

extern "C" unsigned GOMP_sections_next() {
  if (inSerialSections) return nextSection <= sectionCount ? nextSection++ : 0;
  static const auto runtime = runtimeEntry<decltype(&GOMP_sections_next)>("GOMP_sections_next");
  return runtime();
}

extern "C" void GOMP_sections_end_nowait() {
  if (inSerialSections) return;
  static const auto runtime =
      runtimeEntry<decltype(&GOMP_sections_end_nowait)>("GOMP_sections_end_nowait");
  runtime();
}
