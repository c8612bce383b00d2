/*
 * Tests the LZW coder by its exact bytes on tiny inputs and by decoding larger ones with giflib.
 * Without a tolerance the indices must come back unchanged. With one, the coder may rewrite the
 * index buffer in place to lengthen dictionary matches, so the decoded data is compared with the
 * rewritten buffer, not the original. The layout of the sub-blocks is checked too.
 */
#include "gif_encoder/LzwEncoder.h"

#include <gtest/gtest.h>

#include <random>

#include "GifTestSupport.h"
#include "gif_encoder/ColorMath.h"
#include "gif_encoder/GifWriter.h"

namespace halvard::gif {
namespace {

using Bytes = std::vector<uint8_t>;

// Wraps image data into a one-frame GIF and returns the indices giflib decodes from it.
Bytes decodeIndices(const Bytes& data, int width, int height) {
  // The padded 256-entry table lets index 255 decode as well. The colours do not matter, as
  // indices are compared; a failed decode returns an empty vector.
  std::vector<Rgb> colors(255);
  GifWriter writer(width, height, Palette(colors), false);
  writer.appendFrame(0, 0, width, height, 0, false, data);
  test::DecodedGif gif;
  if (!test::decodeWithGiflib(writer.finish(), gif) || gif.frames.size() != 1) return {};
  return gif.frames[0].indices;
}

TEST(LzwEncoderTest, EmptyAndSingleIndexBytes) {
  LzwEncoder lzw;
  Bytes indices, out;
  lzw.encode(indices, nullptr, out);
  // An empty image still holds the clear code 256 and the end code 257: 18 bits, 0x20300, sent
  // lowest byte first.
  EXPECT_EQ(out, (Bytes{0x08, 0x03, 0x00, 0x03, 0x02, 0x00}));
  // Codes 256, 7 and 257 in 9 bits each: 27 bits in four bytes.
  indices = {7};
  out.clear();
  lzw.encode(indices, nullptr, out);
  const uint32_t bits = 256u | (7u << 9) | (257u << 18);
  EXPECT_EQ(out, (Bytes{0x08, 0x04, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                        uint8_t(bits >> 24), 0x00}));
}

TEST(LzwEncoderTest, LosslessRoundTripsThroughGiflib) {
  // The fixed seed repeats the same data in each run. The first two cases draw from this one
  // generator, so their order affects the second.
  std::mt19937 random(11);
  struct Case {
    const char* name;
    int width, height;
    std::function<uint8_t(int)> index;
  };
  const Case cases[] = {
      {"random, many dictionary resets", 300, 200, [&](int) { return uint8_t(random() % 255); }},
      {"few colours", 257, 131, [&](int) { return uint8_t(random() % 3); }},
      {"one long run", 400, 300, [](int) { return uint8_t(42); }},
      {"ramp", 640, 64, [](int i) { return uint8_t(i % 251); }},
  };
  LzwEncoder lzw;  // reused across frames, as the stream encoder does
  for (const Case& c : cases) {
    Bytes indices(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = c.index(static_cast<int>(i));
    const Bytes original = indices;
    Bytes out;
    lzw.encode(indices, nullptr, out);
    // Without a tolerance the coder must leave its input alone.
    EXPECT_EQ(indices, original) << c.name;
    EXPECT_EQ(decodeIndices(out, c.width, c.height), original) << c.name;
    // Sub-blocks: full ones of 255 bytes, one shorter one at most, then the terminator.
    size_t at = 1;
    while (out[at] != 0) {
      const size_t length = out[at];
      at += 1 + length;
      if (out[at] != 0) {
        ASSERT_EQ(length, 255u) << c.name;
      }
    }
    EXPECT_EQ(at + 1, out.size()) << c.name;
  }
}

TEST(LzwEncoderTest, DataEndingOnAFullSubBlockGetsNoEmptyOne) {
  // Distinct pairs never repeat a dictionary string, so each index costs one code.
  LzwEncoder lzw;
  bool found = false;
  // The start and end codes add two to the n index codes of 9 bits. n = 224 makes 226 * 9 = 2034
  // bits, which is 255 bytes and exactly one full sub-block; 223 needs 254 bytes and 225 needs
  // 256.
  for (int n = 200; n < 230 && !found; ++n) {
    Bytes indices(n);
    for (int i = 0; i < n; ++i) indices[i] = static_cast<uint8_t>(i);
    Bytes out;
    lzw.encode(indices, nullptr, out);
    // Code size byte, length byte with 255 data bytes, terminator.
    if (out.size() == 1 + 256 + 1) {
      found = true;
      EXPECT_EQ(out[1], 255);
      EXPECT_EQ(out.back(), 0);
      EXPECT_EQ(decodeIndices(out, n, 1), indices);
    }
  }
  EXPECT_TRUE(found);
}

struct LossyFixture {
  std::vector<Float3> palette;
  std::vector<Float3> target, shown;
  std::vector<float> budget;
  LzwTolerance tolerance(bool transparency) const {
    // Hands out pointers into the vectors, so the fixture must outlive the tolerance and keep its
    // vectors unresized.
    return {target.data(), shown.data(), palette.data(), budget.data(), transparency};
  }
};

LossyFixture fixtureFor(const Bytes& indices, float budget) {
  LossyFixture f;
  // Colours 1 and 2 are near each other; 0 is far from both.
  f.palette = {ColorMath::oklab(0, 0, 0), ColorMath::oklab(200, 200, 200),
               ColorMath::oklab(204, 204, 204)};
  // The other entries become red, far from the greys, so they cannot serve as near matches.
  f.palette.resize(256, ColorMath::oklab(255, 0, 0));
  for (uint8_t i : indices) {
    // Index 255 stands for transparency, so its target is a chosen grey instead of a palette
    // entry.
    f.target.push_back(i == 255 ? ColorMath::oklab(204, 204, 204) : f.palette[i]);
    f.shown.push_back(ColorMath::oklab(201, 201, 201));
  }
  // Stored squared, to be compared with squared distances.
  f.budget.assign(indices.size(), budget * budget);
  return f;
}

TEST(LzwEncoderTest, LossyMatchingStaysWithinBudget) {
  struct Case {
    const char* name;
    Bytes indices;
    float budget;
    bool transparency;
    Bytes expected;
  };
  // In {0, 1, 0, 2} the string "0 1" is already in the dictionary when the second 0 is reached.
  // Colour 1 is within 0.05 of colour 2, so the final 2 becomes 1 and the match goes on. With {0,
  // 255, 0, 2} the known string is "0 255", usable only if transparency is allowed and the colour
  // on screen is near enough.
  const Case cases[] = {
      {"a near colour continues the string", {0, 1, 0, 2}, 0.05f, false, {0, 1, 0, 1}},
      {"a zero budget keeps every index", {0, 1, 0, 2}, 0.0f, false, {0, 1, 0, 2}},
      {"no transparency introduced when not allowed", {0, 255, 0, 2}, 0.05f, false, {0, 255, 0, 2}},
      {"transparency within budget of what is shown",
       {0, 255, 0, 2},
       0.05f,
       true,
       {0, 255, 0, 255}},
      {"a transparent pixel is never replaced", {0, 1, 0, 255}, 0.5f, true, {0, 1, 0, 255}},
      {"exact colour matches with a zero budget",
       {0, 1, 0, 1, 2, 0, 1},
       0.0f,
       false,
       {0, 1, 0, 1, 2, 0, 1}},
  };
  LzwEncoder lzw;
  for (const Case& c : cases) {
    // A copy, because encoding overwrites it while the fixture needs the original indices.
    Bytes indices = c.indices;
    const LossyFixture f = fixtureFor(c.indices, c.budget);
    const LzwTolerance tolerance = f.tolerance(c.transparency);
    Bytes out;
    lzw.encode(indices, &tolerance, out);
    EXPECT_EQ(indices, c.expected) << c.name;
    EXPECT_EQ(decodeIndices(out, static_cast<int>(indices.size()), 1), indices) << c.name;
  }
}

TEST(LzwEncoderTest, LossyCodingOfNoisyDataDecodesToTheRewrittenIndices) {
  std::mt19937 random(5);
  const int width = 200, height = 150;
  Bytes indices(width * height);
  for (auto& i : indices) i = static_cast<uint8_t>(1 + random() % 2);  // two near colours
  const LossyFixture f = fixtureFor(indices, 0.05f);
  const LzwTolerance tolerance = f.tolerance(false);
  Bytes lossless = indices, lossy = indices, exactOut, lossyOut;
  LzwEncoder lzw;
  lzw.encode(lossless, nullptr, exactOut);
  lzw.encode(lossy, &tolerance, lossyOut);
  // Either colour may replace the other, so matches can grow as if the image were a single colour;
  // random pairs coded exactly cannot shrink that far.
  EXPECT_LT(lossyOut.size() * 4, exactOut.size());
  EXPECT_EQ(decodeIndices(lossyOut, width, height), lossy);
  for (size_t i = 0; i < lossy.size(); ++i) {
    // Transparency is off, so each rewritten index names a palette colour that can be measured
    // directly against its pixel's target.
    ASSERT_LE(ColorMath::distanceSquared(f.palette[lossy[i]], f.target[i]), f.budget[i]);
  }
}

}  // namespace
}  // namespace halvard::gif
