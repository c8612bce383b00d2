#pragma once
// Stft: framing and overlap-add on arrays for the speech networks (the window is applied by them).

#include <cstdint>

#include <platform/arrays/Array.h>

namespace vocalith {

class Stft {
 public:
  // hop > 0 and frameLength a whole multiple of hop; otherwise throws unexpectedShape.
  Stft(platform::arrays::Array window, int64_t frameLength, int64_t hop);

  const platform::arrays::Array& window() const { return window_; }
  int64_t frameLength() const { return frameLength_; }
  int64_t hop() const { return hop_; }

  // [..., samples] → a strided view [..., frames, frameLength]; frame k starts at k·hop. Samples
  // after the last whole frame belong to none; nothing is padded.
  platform::arrays::Array frames(const platform::arrays::Array& signal) const;
  // [..., n, frameLength] → [..., frameLength + (n − 1)·hop], frame k added in at k·hop, in at
  // most frameLength / hop passes.
  platform::arrays::Array overlapAdd(const platform::arrays::Array& frames) const;

 private:
  platform::arrays::Array window_;
  int64_t frameLength_;
  int64_t hop_;
};

}  // namespace vocalith
