#include <platform/ml/Half.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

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

// The array forms (F16C where the processor has it) give the scalar forms' values: every half
// (a NaN stays a NaN), and floats at random with the rounding edges, infinities and NaNs among
// them, bit for bit.
TEST(Half, ArrayFormsMatchTheScalarForms) {
  std::vector<std::uint16_t> halves(1 << 16);
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<std::uint16_t>(i);
  std::vector<float> want(halves.size()), got(halves.size());
  halvesToFloatsScalar(halves.data(), want.data(), halves.size());
  halvesToFloats(halves.data(), got.data(), halves.size());
  for (std::size_t i = 0; i < halves.size(); ++i) {
    if (std::isnan(want[i])) {  // F16C quiets a signalling NaN
      ASSERT_TRUE(std::isnan(got[i])) << i;
      continue;
    }
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << i;
  }
  std::mt19937 rng(16);
  std::vector<float> floats;
  for (int i = 0; i < 100000; ++i)
    floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  for (float v : {65519.0f, 65520.0f, 1.0f + std::ldexp(1.0f, -11), std::ldexp(1.0f, -25),
                  3 * std::ldexp(1.0f, -25), -0.0f, std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), std::nanf("")}) {
    floats.push_back(v);
  }
  std::vector<std::uint16_t> wantHalves(floats.size()), gotHalves(floats.size());
  floatsToHalvesScalar(floats.data(), wantHalves.data(), floats.size());
  floatsToHalves(floats.data(), gotHalves.data(), floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    ASSERT_EQ(gotHalves[i], wantHalves[i]) << floats[i];
  }
}

}  // namespace
}  // namespace platform::ml
