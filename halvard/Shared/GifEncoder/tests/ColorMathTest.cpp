/*
 * Checks the colour conversions of ColorMath against fixed values and against each other. The
 * forward table and the byte conversion run as a round trip over the 256 codes, then OkLab is
 * compared with reference colours and inverted back to bytes. Round trips must match to the byte,
 * while the OkLab components of white and red get a small tolerance.
 */
#include "gif_encoder/ColorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvard::gif {
namespace {

TEST(ColorMathTest, TableEndsAndRoundTripOfEveryCode) {
  const auto& table = ColorMath::srgbToLinear();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[255], 1.0f);
  EXPECT_EQ(ColorMath::linear(0, 0, 0), (Float3{0, 0, 0}));
  EXPECT_EQ(ColorMath::linear(255, 255, 255), (Float3{1, 1, 1}));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ColorMath::linearToSrgbByte(table[i]), i) << "code " << i;
    if (i > 0) {
      // A strict rise means no two codes share a linear value; with a tie, the round trip above
      // could not return both codes.
      EXPECT_LT(table[i - 1], table[i]);
    }
  }
}

TEST(ColorMathTest, LinearToSrgbByteClampsAndQuantises) {
  struct Case {
    float value;
    int expected;
  };
  // Near black the sRGB curve is a straight line: step 3 gives 3 / 4095 * 12.92 * 255 = 2.41 and
  // so 2, step 4 gives 3.22 and so 3. NaN has to come out as the upper end.
  const Case cases[] = {
      {-0.5f, 0},
      {0.0f, 0},
      {1.0f, 255},
      {2.0f, 255},
      {std::numeric_limits<float>::quiet_NaN(), 255},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
      // The first entries of the 4096-step table: 0, 1, 2, 2, 3, 4, 5, 6.
      {1 / 4095.0f, 1},
      {2 / 4095.0f, 2},
      {3 / 4095.0f, 2},
      {4 / 4095.0f, 3},
      {5 / 4095.0f, 4},
      {6 / 4095.0f, 5},
      {7 / 4095.0f, 6},
      {4094 / 4095.0f, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorMath::linearToSrgbByte(c.value), c.expected) << "value " << c.value;
  }
}

TEST(ColorMathTest, OklabOfReferenceColours) {
  const Float3 white = ColorMath::oklab(255, 255, 255);
  EXPECT_NEAR(white.x, 1.0f, 1e-4);
  EXPECT_NEAR(white.y, 0.0f, 1e-4);
  EXPECT_NEAR(white.z, 0.0f, 1e-4);
  EXPECT_EQ(ColorMath::oklab(0, 0, 0), (Float3{0, 0, 0}));
  // Published OkLab of sRGB red: (0.62796, 0.22486, 0.12585).
  const Float3 red = ColorMath::oklab(255, 0, 0);
  EXPECT_NEAR(red.x, 0.62796f, 1e-4);
  EXPECT_NEAR(red.y, 0.22486f, 1e-4);
  EXPECT_NEAR(red.z, 0.12585f, 1e-4);
  EXPECT_EQ(ColorMath::distanceSquared(red, red), 0.0f);
  EXPECT_NEAR(ColorMath::distanceSquared(white, Float3{0, 0, 0}), 1.0f, 1e-3);
}

TEST(ColorMathTest, InverseOklabRoundTripsAndLeavesGamutUnclamped) {
  // v = 30 gives (30, 225, 15), so the inverse is tried on mixed colours and not just on greys.
  for (int v = 0; v < 256; v += 15) {
    const uint8_t r = static_cast<uint8_t>(v), g = static_cast<uint8_t>(255 - v),
                  b = static_cast<uint8_t>(v / 2);
    const Float3 back = ColorMath::linearFromOklab(ColorMath::oklab(r, g, b));
    EXPECT_EQ(ColorMath::linearToSrgbByte(back.x), r);
    EXPECT_EQ(ColorMath::linearToSrgbByte(back.y), g);
    EXPECT_EQ(ColorMath::linearToSrgbByte(back.z), b);
  }
  // A saturated OkLab colour beyond sRGB.
  const Float3 outside = ColorMath::linearFromOklab({0.7f, 0.35f, 0.0f});
  // At least one channel has to leave 0 to 1, or neither branch in the loop below would run.
  EXPECT_TRUE(outside.x > 1 || outside.y < 0 || outside.z < 0);
  for (float c : {outside.x, outside.y, outside.z}) {
    if (c < 0) {
      EXPECT_EQ(ColorMath::linearToSrgbByte(c), 0);
    }
    if (c > 1) {
      EXPECT_EQ(ColorMath::linearToSrgbByte(c), 255);
    }
  }
}

}  // namespace
}  // namespace halvard::gif
