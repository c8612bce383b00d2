/*
 * Fades audio to silence outside a set of kept ranges without changing its length. The constructor
 * turns seconds into sorted, separate frame ranges, and process() multiplies each frame by the
 * gain at its position. That position runs on from call to call, so buffers must arrive in order
 * and without gaps.
 */
#include <audio_chain/Keep.h>

#include <algorithm>
#include <limits>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {

Keep::Keep(const std::vector<SecondsRange>& seconds, double start) {
  std::vector<FrameRange> frames;
  frames.reserve(seconds.size());
  for (const SecondsRange& r : seconds) {
    const int64_t lower = SampleRate::kHz48k.frames(r.lower);
    const int64_t upper = SampleRate::kHz48k.frames(r.upper);
    frames.push_back({lower, upper});
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const FrameRange& a, const FrameRange& b) { return a.lower < b.lower; });
  for (const FrameRange& r : frames) {
    // Touching ranges merge too: 0 to 100 and 100 to 200 become one. gainAt() needs separate
    // ranges in order for its binary search.
    if (!kept_.empty() && kept_.back().upper >= r.lower) {
      kept_.back().upper = std::max(kept_.back().upper, r.upper);
    } else {
      kept_.push_back(r);
    }
  }
  at_ = SampleRate::kHz48k.frames(start);
}

float Keep::gainAt(int64_t c) const {
  auto next = std::upper_bound(kept_.begin(), kept_.end(), c,
                               [](int64_t v, const FrameRange& r) { return v < r.upper; });
  // Distance to the nearest kept frame range, 0 inside one. Half of kFade away gives a gain of
  // 0.5. Without ranges it stays at the maximum and the gain clamps to 0.
  int64_t d = std::numeric_limits<int64_t>::max();
  if (next != kept_.end()) d = std::max<int64_t>(0, next->lower - c);
  if (next != kept_.begin()) d = std::min(d, c - std::prev(next)->upper);
  const float g = 1.0f - static_cast<float>(d) / static_cast<float>(kFade);
  return std::clamp(g, 0.0f, 1.0f);
}

void Keep::process(PCMBuffer& buffer) {
  if (buffer.sampleRate != SampleRate::kHz48k) {
    throw AudioChainError::wrongSampleRate(buffer.sampleRate, SampleRate::kHz48k);
  }
  const size_t n = std::min(buffer.left.size(), buffer.right.size());
  for (size_t i = 0; i < n; ++i) {
    const float g = gainAt(at_ + static_cast<int64_t>(i));
    buffer.left[i] *= g;
    buffer.right[i] *= g;
  }
  at_ += buffer.frames();
}

}  // namespace audio_chain
