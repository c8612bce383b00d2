/*
 * Checks which per-second peak is chosen as the reference and how samples are scaled by it, using
 * made-up takes in which each second holds a single loud sample.
 */
#include "halvard/media_files/Waveform.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvard::media_files {
namespace {

// `seconds` spans of `rate` samples, second i holding one sample of peaks[i].
std::vector<float> take(const std::vector<float>& peaks, int rate) {
  std::vector<float> samples;
  for (float peak : peaks) {
    std::vector<float> second(static_cast<std::size_t>(rate), 0.0f);
    // Index 1 needs a rate of at least 2. The negative sign makes the tests depend on the absolute
    // value being taken.
    second[1] = -peak;
    samples.insert(samples.end(), second.begin(), second.end());
  }
  return samples;
}

TEST(Waveform, ScalesByThe95thPercentileOfTheSoundingSeconds) {
  std::vector<float> twentyOne(20, 0.1f);
  twentyOne.push_back(0.9f);  // a click far louder than the rest
  std::vector<float> withSilence(20, 0.2f);
  withSilence.insert(withSilence.begin(), 30, 0.0f);  // silent seconds do not count
  withSilence.push_back(0.4f);
  const struct {
    const char* what;
    std::vector<float> samples;
    double rate;
    std::optional<float> peak;
  } cases[] = {
      {"no samples", {}, 4, std::nullopt},
      {"only silence", take({0, 0}, 4), 4, std::nullopt},
      {"20 sounding seconds: the loudest", take(std::vector<float>(19, 0.1f), 4), 4, 0.1f},
      {"21 with a click: the second-loudest", take(twentyOne, 4), 4, 0.1f},
      {"silent seconds left out", take(withSilence, 4), 4, 0.2f},
      {"shorter than a second: its one peak", {0.1f, -0.3f}, 48000, 0.3f},
      {"a fractional rate is cut to whole samples", {0.5f, 0, 0.25f, 0}, 2.9, 0.5f},
  };
  for (const auto& c : cases) {
    // Exact equality works for floats here because the reference is picked from the samples'
    // absolute values, not computed.
    EXPECT_EQ(Waveform::normalizingPeak(c.samples, c.rate), c.peak) << c.what;
  }
}

TEST(Waveform, NormalizesToLevelsClippedAtOne) {
  std::vector<float> peaks(20, 0.1f);
  peaks.push_back(0.9f);
  const auto levels = Waveform::normalized(take(peaks, 4), 4);
  // 21 seconds of 4 samples each.
  ASSERT_EQ(levels.size(), 84u);
  EXPECT_FLOAT_EQ(levels[1], 1.0f);
  EXPECT_FLOAT_EQ(levels[0], 0.0f);
  // The last second starts at index 80, so its peak is at 81; 0.9 against the reference 0.1 is
  // about 9, cut to 1.
  EXPECT_FLOAT_EQ(levels[81], 1.0f);  // the click shows as 1
  // Silence has no reference peak and comes back unchanged instead of being divided by zero.
  EXPECT_EQ(Waveform::normalized({0, 0, 0}, 2), (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace halvard::media_files
