#include "gif_encoder/PixelMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "SplitMix64.h"
#include "gif_encoder/BlueNoise.h"
#include "gif_encoder/ColorMath.h"

namespace halvard::gif {
namespace {

TEST(BlueNoiseTest, SeedGeneratorMatchesPublishedSplitMix64) {
  // Reference outputs of SplitMix64 from state 1234567.
  SplitMix64 reference(1234567);
  for (uint64_t expected : {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                            4593380528125082431ull, 16408922859458223821ull}) {
    EXPECT_EQ(reference.next(), expected);
  }
  EXPECT_EQ(BlueNoise::kSeed, 24301u);
}

TEST(BlueNoiseTest, ThresholdsArePermutedRanksAndEvenlySpread) {
  const auto& t = BlueNoise::thresholds();
  std::vector<float> sorted(t.begin(), t.end());
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(sorted[k], (k + 0.5f) / 4096.0f) << k;
  EXPECT_EQ(BlueNoise::generate(), t);  // deterministic from its fixed seed

  // Blue noise: every 8x8 block of the first quarter of ranks holds close to 16 points, and no
  // two of the first 409 points are neighbours.
  for (int by = 0; by < 64; by += 8) {
    for (int bx = 0; bx < 64; bx += 8) {
      int n = 0;
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) n += t[y * 64 + x] < 0.25f;
      }
      EXPECT_NEAR(n, 16, 5) << "block " << bx << "," << by;
    }
  }
  const float first = 409 / 4096.0f;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (t[y * 64 + x] >= first) continue;
      EXPECT_GE(t[y * 64 + (x + 1) % 64], first);
      EXPECT_GE(t[(y + 1) % 64 * 64 + x], first);
    }
  }
}

struct MapperFixture {
  std::shared_ptr<const Palette> palette;
  std::shared_ptr<const NearestColorTable> table;
  explicit MapperFixture(std::vector<Rgb> colors)
      : palette(std::make_shared<const Palette>(std::move(colors))),
        table(std::make_shared<const NearestColorTable>(*palette)) {}
  PixelMapper mapper(DitherSettings settings = {}) const { return {palette, table, settings}; }
};

uint8_t mapAt(const PixelMapper& m, Rgb c, int x, int y) {
  return m.map(c[0], c[1], c[2], x, y, ColorMath::oklab(c[0], c[1], c[2]));
}

TEST(PixelMapperTest, ExactColoursAndStrengthZeroTakeTheNearest) {
  const MapperFixture f({{100, 100, 100}, {120, 120, 120}, {100, 100, 100}});
  for (int x = 0; x < 64; ++x) {
    EXPECT_EQ(mapAt(f.mapper(), {120, 120, 120}, x, 3), 1);
    EXPECT_EQ(mapAt(f.mapper(), {100, 100, 100}, x, 3), 0);  // the first of two equal ones
    EXPECT_EQ(mapAt(f.mapper({0.004f, 0.2f, 0}), {108, 108, 108}, x, 3), 0);
  }
}

TEST(PixelMapperTest, DitherShareFollowsTheProjectionOverATile) {
  const MapperFixture f({{100, 100, 100}, {120, 120, 120}});
  const auto& lin = ColorMath::srgbToLinear();
  struct Case {
    uint8_t grey;
    float strength;
  };
  for (const Case c : {Case{104, 1.0f}, Case{108, 1.0f}, Case{108, 0.5f}, Case{112, 1.0f}}) {
    const PixelMapper mapper = f.mapper({0.004f, 0.2f, c.strength});
    const Rgb pixel{c.grey, c.grey, c.grey};
    // Nearest in OkLab, and the share of the way to the other colour in linear light.
    const int best = mapAt(f.mapper({0.004f, 0.2f, 0}), pixel, 0, 0);
    const int other = 1 - best;
    const double base = lin[best ? 120 : 100], to = lin[other ? 120 : 100];
    const double share = c.strength * (lin[c.grey] - base) / (to - base);
    int expected = 0;
    for (int k = 0; k < 4096; ++k) expected += (k + 0.5) / 4096 < share;
    int taken = 0, takenShifted = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        taken += mapAt(mapper, pixel, x, y) == other;
        // The pattern repeats every 64 pixels, also towards negative coordinates.
        EXPECT_EQ(mapAt(mapper, pixel, x + 64, y - 64), mapAt(mapper, pixel, x, y));
        takenShifted += mapAt(mapper, pixel, x - 64, y) == other;
      }
    }
    EXPECT_EQ(taken, expected) << "grey " << int(c.grey) << " strength " << c.strength;
    EXPECT_EQ(takenShifted, expected);
  }
  // A pixel whose reflection away from its nearest colour stays nearest to it is not dithered.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(mapAt(f.mapper(), {117, 117, 117}, x, 1), 1);
  // Colours too far apart are not dithered together.
  const MapperFixture far({{0, 0, 0}, {255, 255, 255}});
  for (int x = 0; x < 64; ++x) EXPECT_EQ(mapAt(far.mapper(), {60, 60, 60}, x, 0), 0);
}

}  // namespace
}  // namespace halvard::gif
