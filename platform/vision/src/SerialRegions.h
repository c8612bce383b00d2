// SerialRegions: while one is alive on a thread, the OpenMP parallel regions that Tesseract opens
// on that thread run straight on it, without a team of the OpenMP runtime.
#pragma once

// The runtime's entry points, as GCC's OpenMP code calls them (libgomp's ABI).
extern "C" {
void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags);
void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned threads, unsigned count,
                            unsigned flags);
unsigned GOMP_sections_next();
void GOMP_sections_end_nowait();
int omp_get_level();
}

namespace platform::vision::detail {

// Engines read with no active parallel levels, so the runtime would give every region of their
// LSTM (one per time step and layer) a team of this thread alone, and still make and free the
// team and wake its barrier with a system call each time: a tenth of a read's time. In scope,
// the runtime's entry points that Tesseract calls (GOMP_parallel, GOMP_parallel_sections and
// its sections' hand-out) run a region's body once, on this thread, with every section in turn:
// what a team of one does. Out of scope, and on a thread inside a region of the runtime, they
// pass the call on to the runtime. Programs that link this module export those entry points so
// that they take the runtime's place.
class SerialRegions {
 public:
  SerialRegions();
  ~SerialRegions();
  SerialRegions(const SerialRegions&) = delete;
  SerialRegions& operator=(const SerialRegions&) = delete;

 private:
  bool entered_;
};

}  // namespace platform::vision::detail
