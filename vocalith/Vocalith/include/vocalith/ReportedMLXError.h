#pragma once
// ReportedMLXError: the array failures of one call, held until the call's next check; with the
// guarded read-back `floats`, the bounds-tested `values` and the machine-size test `isRoomy`.

#include <cstdint>
#include <functional>
#include <vector>

#include <platform/arrays/Array.h>
#include <platform/arrays/Capture.h>

namespace vocalith {

class ReportedMLXError {
 public:
  // Runs `body` with a capture scope of its own: array failures raised on this thread while it
  // runs (and not taken by a nested scope) are held for `check()`. Each call has its own slot, so
  // a later call in the same process never reports an earlier one's failure.
  template <typename Body>
  static auto recording(Body&& body) {
    platform::arrays::CaptureScope scope;
    return body();
  }

  // Throws SpeechModelError::mlx with the first held message and empties the slot; does nothing
  // when the slot is empty or no recording runs.
  static void check();
};

// Reads an array back as 32-bit floats, after `check()`: nothing is read when it fails. A
// poisoned array with no message held is reported as a failure of its own.
std::vector<float> floats(const platform::arrays::Array& array);

// Copies list[lower ..< upper]; outside the list throws unexpectedShape("range").
std::vector<float> values(const std::vector<float>& list, int64_t lower, int64_t upper);

// True when the physical memory is at least 12 GiB. Computed once.
bool isRoomy();
// The rule itself, for a given memory size in bytes.
bool isRoomy(uint64_t physicalBytes);

}  // namespace vocalith
