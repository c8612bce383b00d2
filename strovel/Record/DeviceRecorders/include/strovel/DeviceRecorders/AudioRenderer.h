// AudioRenderer: live playback of a capture engine's sound while it records.
#pragma once

#include <platform/media/SampleBuffer.h>

namespace strovel {

// The capture engine hands every captured audio buffer to enqueue() on its sample queue and
// calls stop() once at clean-up. Implementations must not block in enqueue(): a renderer that
// cannot keep up drops the buffer.
class AudioRenderer {
 public:
  virtual ~AudioRenderer() = default;
  // Never fails.
  virtual void enqueue(const platform::media::SampleBuffer& sampleBuffer) = 0;
  virtual void stop() = 0;
};

}  // namespace strovel
