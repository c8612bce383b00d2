// FrameProcessing: the work a scrubber has done on each decoded frame, on its processing thread,
// before the frame lands.
#pragma once

#include <cstdint>
#include <memory>

#include <platform/surface/Surface.h>

namespace halvard::native_scrubbing {

// Called for one frame at a time per scrubber. process() changes the pixels of the same surface
// in place and returns when the frame is finished; it may throw, and the frame then does not
// land.
class FrameProcessing {
 public:
  virtual ~FrameProcessing() = default;
  virtual void process(std::int64_t frameIndex, const platform::surface::Surface& pixelBuffer) = 0;
};

}  // namespace halvard::native_scrubbing
