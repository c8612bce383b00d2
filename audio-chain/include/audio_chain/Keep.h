// Keep: keeps chosen time ranges of a take and silences the rest, with 10 ms linear fades.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <audio_chain/PCMBuffer.h>

namespace audio_chain {

// A half-open range of seconds from the take's start, lower ..< upper.
struct SecondsRange {
  double lower;
  double upper;
  bool operator==(const SecondsRange&) const = default;
};

// An in-place node at 48 kHz. Buffers arrive in take order without gaps, from `start` on.
class Keep {
 public:
  using Item = PCMBuffer;
  struct FrameRange {
    int64_t lower;
    int64_t upper;
    bool operator==(const FrameRange&) const = default;
  };
  static constexpr int64_t kFade = 480;

  // Throws notADuration with the first bound (in the given order) or `start` that is negative,
  // not a number or too large. Ranges are sorted and merged where they overlap or touch.
  Keep(const std::vector<SecondsRange>& seconds, double start);

  const std::vector<FrameRange>& kept() const noexcept { return kept_; }
  int64_t at() const noexcept { return at_; }

  // Throws wrongSampleRate(got, 48000) and leaves the buffer and `at` alone at another rate.
  void process(PCMBuffer& buffer);
  // The gain of the take's frame c.
  float gainAt(int64_t c) const;

 private:
  std::vector<FrameRange> kept_;
  int64_t at_;
};

}  // namespace audio_chain
