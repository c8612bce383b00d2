// Framing and overlap-add against plain loops.
#include <gtest/gtest.h>

#include <random>

#include "platform/arrays/Ops.h"
#include "vocalith/Stft.h"

namespace vocalith {
namespace {

using platform::arrays::Array;

// The generator is seeded afresh on each call, so the same shape yields the same values and a
// failure repeats. A zero dimension makes the count zero and the array empty.
Array signal(const platform::arrays::Shape& shape) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1, 1);
  int64_t n = 1;
  for (int64_t s : shape) n *= s;
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return Array(shape, std::move(v));
}

TEST(Stft, FramesAreStridedCutsOfTheSignal) {
  // The frame count is (samples - frameLength) / hop + 1, or 0 when the signal is shorter than one
  // frame. With 15 samples, frame 8 and hop 2 that is 7 / 2 + 1 = 4; the last frame covers samples
  // 6 to 13 and sample 14 is left out.
  struct Case {
    int64_t frameLength, hop, samples, frames;
  } cases[] = {
      {8, 2, 7, 0}, {8, 2, 8, 1}, {8, 2, 8 + 3 * 2 + 1, 4}, {1920, 384, 576000, 1496}, {8, 4, 0, 0},
  };
  for (const Case& c : cases) {
    const Stft stft(platform::arrays::ones({c.frameLength}), c.frameLength, c.hop);
    const Array x = signal({2, c.samples});
    const Array f = stft.frames(x);
    ASSERT_EQ(f.shape(), (platform::arrays::Shape{2, c.frames, c.frameLength})) << c.samples;
    // The 1496-frame case would copy over five million floats, so it is checked by its shape and
    // last value instead.
    const std::vector<float> xv = x.values(),
                             fv = c.frames < 20 ? f.values() : std::vector<float>{};
    for (int64_t b = 0; b < 2 && c.frames < 20; ++b)
      for (int64_t k = 0; k < c.frames; ++k)
        for (int64_t j = 0; j < c.frameLength; ++j)
          EXPECT_EQ(fv[(b * c.frames + k) * c.frameLength + j], xv[b * c.samples + k * c.hop + j]);
    // 1495 * 384 + 1920 = 576000, so overlap-add gives back the full length.
    if (c.frames == 1496) {  // the last frame ends on the last sample
      EXPECT_EQ(f.at(f.size() - 1), xv.back());
      EXPECT_EQ(stft.overlapAdd(f).shape(), (platform::arrays::Shape{2, 576000}));
    }
  }
}

TEST(Stft, OverlapAddEqualsThePlainSum) {
  struct Case {
    int64_t frameLength, hop, frames;
  } cases[] = {{8, 2, 9}, {8, 2, 3}, {8, 2, 1}, {6, 3, 5}, {4, 4, 3}, {1920, 384, 7}};
  for (const Case& c : cases) {
    const Stft stft(platform::arrays::ones({c.frameLength}), c.frameLength, c.hop);
    const Array f = signal({3, c.frames, c.frameLength});
    const Array out = stft.overlapAdd(f);
    const int64_t total = c.frameLength + (c.frames - 1) * c.hop;
    ASSERT_EQ(out.shape(), (platform::arrays::Shape{3, total}));
    const std::vector<float> fv = f.values();
    // Summed in double, so the reference's own rounding stays far below the 1e-5 tolerance.
    std::vector<double> ref(3 * total, 0.0);
    for (int64_t b = 0; b < 3; ++b)
      for (int64_t k = 0; k < c.frames; ++k)
        for (int64_t j = 0; j < c.frameLength; ++j)
          ref[b * total + k * c.hop + j] += fv[(b * c.frames + k) * c.frameLength + j];
    for (int64_t i = 0; i < 3 * total; ++i) EXPECT_NEAR(out.at(i), ref[i], 1e-5) << i;
  }
  // With no frames the length formula still holds: 1920 + (0 - 1) * 384 = 1536 samples, all zero.
  const Stft full(platform::arrays::ones({1920}), 1920, 384);
  const Array none = full.overlapAdd(platform::arrays::zeros({0, 1920}));
  EXPECT_EQ(none.shape(), (platform::arrays::Shape{1536}));
  EXPECT_EQ(none.values(), std::vector<float>(1536, 0.0f));
  // 5 is not a multiple of the hop 2, unlike the other pairs in these tests, and the constructor
  // refuses it.
  EXPECT_THROW(Stft(platform::arrays::ones({5}), 5, 2), std::exception);
}

}  // namespace
}  // namespace vocalith
