// MixSourceReader: what a voice of the mix reads its source through, frames at 48 kHz stereo
// from a start time onwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvard::audio_mixing {

// Used by one thread at a time.
class MixSourceReader {
 public:
  virtual ~MixSourceReader() = default;
  // Writes exactly `count` frames into both buffers and moves on by `count`. Frames past the
  // source's end, or after a failure, are zeros. A count of 0 or less writes nothing.
  virtual void read(float* left, float* right, int64_t count) = 0;
  // Why the reader stopped decoding early, if it did.
  virtual std::optional<std::string> failure() const = 0;
};

}  // namespace halvard::audio_mixing
