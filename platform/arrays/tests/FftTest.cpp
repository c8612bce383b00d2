// Real FFTs against a float64 discrete Fourier transform.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "platform/arrays/Fft.h"
#include "platform/arrays/Ops.h"

namespace platform::arrays {
namespace {

TEST(ArrayFft, RfftMatchesAFloat64DftAndIrfftInvertsIt) {
  struct Case {
    int64_t length, n;
  } cases[] = {{16, 16}, {12, 16}, {1920, 1920}, {1920, 2048}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1, 1);
  for (const Case& c : cases) {
    std::vector<float> v(2 * c.length);
    for (float& x : v) x = d(rng);
    const Array a({2, c.length}, v);
    const Array spectrum = rfft(a, c.n);
    // Real input gives a spectrum whose upper half mirrors the lower, so n / 2 + 1 bins hold it
    // all: 9 for n = 16.
    const int64_t bins = c.n / 2 + 1;
    ASSERT_EQ(spectrum.shape(), (Shape{2, bins}));
    // Past 40 bins only every 37th is compared, as each costs a full sum: 961 bins give 26 checks.
    for (int64_t r = 0; r < 2; ++r)
      for (int64_t k = 0; k < bins; k += (bins > 40 ? 37 : 1)) {
        double re = 0, im = 0;
        // Where length is below n the transform pads with zeros, which add nothing, so the sum
        // stops at length while the phase still divides by n.
        for (int64_t j = 0; j < c.length; ++j) {
          const double phase = -2 * std::numbers::pi * k * j / c.n;
          re += v[r * c.length + j] * std::cos(phase);
          im += v[r * c.length + j] * std::sin(phase);
        }
        EXPECT_NEAR(spectrum.at(r * bins + k), re, 1e-3) << c.n << " bin " << k;
        EXPECT_NEAR(spectrum.imagAt(r * bins + k), im, 1e-3) << c.n << " bin " << k;
      }
    // The inverse returns n points, so for {12, 16} points 12 to 15 must come back as zeros.
    const Array back = irfft(spectrum, c.n);
    ASSERT_EQ(back.shape(), (Shape{2, c.n}));
    for (int64_t r = 0; r < 2; ++r)
      for (int64_t j = 0; j < c.n; ++j)
        EXPECT_NEAR(back.at(r * c.n + j), j < c.length ? v[r * c.length + j] : 0.0, 1e-5);
  }
}

}  // namespace
}  // namespace platform::arrays
