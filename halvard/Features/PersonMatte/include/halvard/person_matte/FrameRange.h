// FrameRange: a half-open range of frame indexes of a video, lower ..< upper.
#pragma once

#include <cstdint>

namespace halvard::person_matte {

struct FrameRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t count() const { return upper - lower; }
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

}  // namespace halvard::person_matte
