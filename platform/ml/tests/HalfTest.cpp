#include <platform/ml/Half.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace platform::ml {
namespace {

TEST(Half, RoundsToNearestEven) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-1.0f, 0xbc00},
      {static_cast<float>((128.0 / 255.0 - 0.5) / 0.5), 0x1c04},  // mid grey, 0.00392157
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},                     // tie, even stays
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},                 // tie, odd rounds up
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
      {65504.0f, 0x7bff},
      {65519.0f, 0x7bff},
      {65520.0f, 0x7c00},
      {std::numeric_limits<float>::infinity(), 0x7c00},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // tie to even zero
      {3 * std::ldexp(1.0f, -25), 0x0002},
      {std::ldexp(1.0f, -30), 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(Half, EveryHalfSurvivesARoundTrip) {
  for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float value = halfToFloat(half);
    if (std::isnan(value)) continue;
    ASSERT_EQ(floatToHalf(value), half) << bits;
  }
  EXPECT_EQ(halfToFloat(0x3555), static_cast<float>(0x155 + 1024) / 1024 / 4);
}

}  // namespace
}  // namespace platform::ml
