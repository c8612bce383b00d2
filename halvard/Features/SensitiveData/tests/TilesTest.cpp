/*
 * Pins down how a frame is cut into 32 px tiles, 8 px blocks and 8 vertical stripes, and what is
 * computed on that grid. The grid tests fix which tiles a rectangle touches and which stripe an x
 * falls in. The signature tests feed random frames to computeSignatures and compare its bytes and
 * row profiles with a slow recount, which relies on the grid's own block count and stripe lookup.
 * The last test checks signaturesAlike on hand-made 16-byte patterns.
 */
#include <halvard/sensitive_data/Tiles.h>

#include <gtest/gtest.h>

#include <random>

using halvard::geometry::Rectangle;
using namespace halvard::sensitive_data;

TEST(TileGrid, TilesTouchedByARectangle) {
  const TileGrid grid(1920, 1080);
  // 1080 / 32 = 33.75, so the last tile row is only partly inside the frame but still counts.
  ASSERT_EQ(grid.tilesX, 60);
  ASSERT_EQ(grid.tilesY, 34);
  struct Case {
    Rectangle rect;
    std::vector<int64_t> tiles;
  };
  // Right and bottom edges are exclusive: a rectangle ending at x = 32 stays in tile 0, while 31.5
  // to 32.5 touches 0 and 1. Parts outside the frame are cut off, and a rectangle without area
  // touches nothing.
  const Case cases[] = {
      {Rectangle(-10, -10, 20, 20), {0}},
      {Rectangle(0, 0, 32, 32), {0}},
      {Rectangle(31.5, 0, 1, 1), {0, 1}},
      {Rectangle(2000, 0, 10, 10), {}},
      {Rectangle(10, 10, 0, 10), {}},
      {Rectangle::null(), {}},
      {Rectangle(30, 30, 20, 20), {0, 1, 60, 61}},
      {Rectangle(30, 30, 40, 40), {0, 1, 2, 60, 61, 62, 120, 121, 122}},
      {Rectangle(1900, 1070, 100, 100), {33 * 60 + 59}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid.tiles(c.rect), c.tiles) << c.rect.origin.x << "," << c.rect.origin.y;
  }
}

TEST(TileGrid, StripeOfX) {
  const TileGrid grid(1920, 1080);
  // Stripes are 1920 / 8 = 240 px wide; an x outside the frame goes to the nearest stripe, 0 or 7.
  const std::pair<double, int64_t> cases[] = {{239.9, 0}, {240, 1},  {1919, 7},
                                              {-5, 0},    {4000, 7}, {-0.5, 0}};
  for (auto [x, stripe] : cases) EXPECT_EQ(grid.stripe(x), stripe) << x;
  // 1921 / 8 = 240.125, so x = 240 still belongs to stripe 0.
  const TileGrid odd(1921, 10);
  EXPECT_EQ(odd.stripe(240), 0);
  EXPECT_EQ(odd.stripe(241), 1);
  EXPECT_EQ(odd.stripe(1920), 7);
}

namespace {

struct Frame {
  TileGrid grid;
  int64_t rowBytes;
  std::vector<uint8_t> luma;
};

Frame randomFrame(int64_t width, int64_t height, unsigned seed) {
  // Rows are 13 bytes longer than the picture, and the padding is random too, so code that steps
  // by width or sums past the right edge gets wrong values.
  Frame f{TileGrid(width, height), width + 13, {}};
  f.luma.resize(size_t(f.rowBytes * height));
  std::mt19937 rng(seed);
  for (auto& v : f.luma) v = uint8_t(rng());
  return f;
}

}  // namespace

// Signatures and profiles against a plain per-pixel count, on whole and odd frame sizes;
// positions without a block keep the buffer's fill.
TEST(ComputeSignatures, MatchesPerPixelSumsOnOddSizes) {
  const std::pair<int64_t, int64_t> sizes[] = {{1920, 1080}, {1366, 77}, {1080, 40}, {5, 3}};
  for (auto [width, height] : sizes) {
    Frame f = randomFrame(width, height, unsigned(width));
    const TileGrid& g = f.grid;
    std::vector<uint32_t> sums(size_t(g.blockColumns()));
    std::vector<int64_t> stripes(size_t(g.blockColumns()));
    // A block belongs as a whole to the stripe of its left edge, even if a stripe border runs
    // through it.
    for (int64_t bx = 0; bx < g.blockColumns(); ++bx) stripes[size_t(bx)] = g.stripe(8.0 * bx);
    std::vector<uint8_t> signatures(size_t(g.tileCount() * 16), 0);
    // Prefilled with 99 while the expected profiles start at 0, so the call must overwrite old
    // contents, not add to them.
    std::vector<int32_t> profiles(size_t(8 * height), 99);
    computeSignatures(f.luma.data(), f.rowBytes, g, sums.data(), stripes.data(), signatures.data(),
                      profiles.data());
    std::vector<bool> written(signatures.size(), false);
    std::vector<int64_t> expectedProfiles(size_t(8 * height), 0);
    for (int64_t by = 0; by < (height + 7) / 8; ++by) {
      for (int64_t bx = 0; bx < g.blockColumns(); ++bx) {
        uint32_t sum = 0;
        const int64_t rows = std::min<int64_t>(8, height - 8 * by);
        for (int64_t y = 8 * by; y < 8 * by + rows; ++y) {
          uint32_t rowSum = 0;
          for (int64_t x = 8 * bx; x < std::min(8 * bx + 8, width); ++x) {
            rowSum += f.luma[size_t(y * f.rowBytes + x)];
          }
          sum += rowSum;
          expectedProfiles[size_t(stripes[size_t(bx)] * height + y)] += rowSum;
        }
        // Sixteen bytes per tile, row by row: at 60 tiles across, block (5, 6) is in tile 61, at
        // 16 × 61 + 4 × 2 + 1 = 985.
        const size_t at = size_t(16 * ((by / 4) * g.tilesX + bx / 4) + 4 * (by % 4) + bx % 4);
        // The divisor follows the rows present but always takes 8 columns, so a block cut by the
        // right edge comes out darker than its true mean.
        EXPECT_EQ(signatures[at], sum / uint32_t(8 * rows)) << width << " " << bx << "," << by;
        written[at] = true;
      }
    }
    for (size_t i = 0; i < signatures.size(); ++i) {
      if (!written[i]) {
        EXPECT_EQ(signatures[i], 0) << width << " position " << i;
      }
    }
    for (size_t i = 0; i < profiles.size(); ++i) EXPECT_EQ(profiles[i], expectedProfiles[i]);
  }
}

TEST(ComputeSignatures, EdgeTilesOfFullHd) {
  Frame f = randomFrame(1920, 1080, 7);
  const TileGrid& g = f.grid;
  std::vector<uint32_t> sums(size_t(g.blockColumns()));
  std::vector<int64_t> stripes(size_t(g.blockColumns()));
  for (int64_t bx = 0; bx < g.blockColumns(); ++bx) stripes[size_t(bx)] = g.stripe(8.0 * bx);
  std::vector<uint8_t> signatures(size_t(g.tileCount() * 16), 0xAA);
  std::vector<int32_t> profiles(size_t(8 * 1080));
  computeSignatures(f.luma.data(), f.rowBytes, g, sums.data(), stripes.data(), signatures.data(),
                    profiles.data());
  for (int64_t tx = 0; tx < 60; ++tx) {
    const uint8_t* s = &signatures[size_t(16 * (33 * 60 + tx))];
    // 1080 px make 135 block rows; tile row 33 starts at block row 132, so its fourth row,
    // positions 12 to 15, has no pixels and keeps the fill.
    for (int k = 12; k < 16; ++k) EXPECT_EQ(s[k], 0xAA) << tx;
  }
}

TEST(SignatureComparison, MeanIsTakenOutAndBoundsCountAsAlike) {
  uint8_t base[16];
  std::fill(base, base + 16, 100);
  struct Case {
    int block;
    int value;
    int64_t threshold;
    bool alike;
  };
  // Differences are compared in sixteenths: 16 × difference less the sum of all differences,
  // against 16 × threshold, with equality still alike.
  const Case cases[] = {
      {0, 121, 20, true},   // 16 × 21 − 21 = 315 ≤ 320
      {0, 122, 20, false},  // 330 > 320
      {5, 79, 20, true},    // the same distance downward
      {5, 78, 20, false},  {15, 100, 0, true}, {15, 101, 0, false},
  };
  for (const Case& c : cases) {
    uint8_t other[16];
    std::copy(base, base + 16, other);
    other[c.block] = uint8_t(c.value);
    EXPECT_EQ(signaturesAlike(base, other, c.threshold), c.alike) << c.value;
    EXPECT_EQ(signaturesAlike(other, base, c.threshold), c.alike) << c.value;
  }
  uint8_t brighter[16];
  for (int k = 0; k < 16; ++k) brighter[k] = uint8_t(10 + 10 * k);
  uint8_t shifted[16];
  // A uniform +50 equals its own mean and leaves nothing, so even threshold 0 passes; the largest
  // value, 210, still fits a byte.
  for (int k = 0; k < 16; ++k) shifted[k] = uint8_t(brighter[k] + 50);
  EXPECT_TRUE(signaturesAlike(brighter, shifted, 0));
  EXPECT_TRUE(signaturesAlike(brighter, brighter, 0));
}
