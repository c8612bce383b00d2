/*
 * Checks RealFft against a DFT summed directly from its definition, using seeded random samples so
 * that a failure repeats. The size-parameterized test runs forward and inverse first on the
 * object's own buffers, then on caller arrays. Two further tests cover refused sizes, stray
 * imaginary parts and the independence of copies.
 */
#include "platform/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using platform::dsp::RealFft;

std::vector<float> randomSamples(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = uniform(rng);
  return x;
}

// bin k of the direct DFT, in double precision.
void expectDirectDft(const std::vector<float>& x, const float* bins, double tolerance) {
  const int64_t n = static_cast<int64_t>(x.size());
  for (int64_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int64_t j = 0; j < n; ++j) {
      // Reducing k * j modulo n in integers keeps the angle within one turn, so large products
      // cost no precision: for n = 4096, k = 2048, j = 4095 the remainder is 2048 and the angle
      // −π.
      const double angle = -2.0 * M_PI * static_cast<double>(k * j % n) / static_cast<double>(n);
      re += x[static_cast<size_t>(j)] * std::cos(angle);
      im += x[static_cast<size_t>(j)] * std::sin(angle);
    }
    ASSERT_NEAR(bins[2 * k], re, tolerance) << "bin " << k << " of " << n;
    ASSERT_NEAR(bins[2 * k + 1], im, tolerance) << "bin " << k << " of " << n;
  }
}

// In place on the work buffers, and between arrays aligned like them or one float off (which
// goes through the work buffers): the same bins, and inverse(forward(x)) = n·x.
class RealFftSizes : public ::testing::TestWithParam<int64_t> {};

TEST_P(RealFftSizes, EveryFormMatchesTheDirectDftAndInverseIsUnscaled) {
  const int64_t n = GetParam();
  RealFft fft(n);
  ASSERT_EQ(fft.bins(), n / 2 + 1);
  const std::vector<float> x = randomSamples(n, static_cast<unsigned>(n));
  // Bins and the unscaled inverse both grow with n, so the tolerance does too: 0.0002 for n = 2,
  // about 0.41 for n = 4096.
  const double tolerance = 1e-4 * static_cast<double>(n);

  std::copy(x.begin(), x.end(), fft.samples());
  fft.forward();
  expectDirectDft(x, fft.spectrum(), tolerance);
  fft.inverse();
  for (int64_t j = 0; j < n; ++j) ASSERT_NEAR(fft.samples()[j], n * x[j], tolerance);

  for (size_t offset : {size_t{0}, size_t{1}}) {
    std::vector<float> in(offset + x.size()), bins(offset + 2 * fft.bins()), out(offset + x.size());
    std::copy(x.begin(), x.end(), in.begin() + static_cast<std::ptrdiff_t>(offset));
    fft.forward(in.data() + offset, bins.data() + offset);
    expectDirectDft(x, bins.data() + offset, tolerance);
    // A snapshot of the whole vector, so the comparison after the inverse also covers the float in
    // front when offset is 1.
    const std::vector<float> kept = bins;
    fft.inverse(bins.data() + offset, out.data() + offset);
    EXPECT_EQ(bins, kept) << "the inverse keeps its input";
    for (int64_t j = 0; j < n; ++j) {
      ASSERT_NEAR(out[offset + static_cast<size_t>(j)], n * x[static_cast<size_t>(j)], tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftSizes, ::testing::Values(2, 15, 16, 960, 1000, 4096));

TEST(RealFftTest, RefusesSizesOutsideItsRangeAndIgnoresTheEdgeImaginaryParts) {
  for (int64_t n : {int64_t{-4}, int64_t{0}, int64_t{1}, RealFft::kLargestFrame + 1}) {
    EXPECT_THROW(RealFft{n}, std::invalid_argument) << n;
  }
  // A spectrum of a constant 1 at bin 0 and the Nyquist bin with stray imaginary parts there:
  // the output is 1 + (−1)^j, as without them.
  RealFft fft(8);
  std::vector<float> bins(2 * fft.bins(), 0.0f), out(8);
  // Bins are interleaved re, im pairs, so for n = 8 the Nyquist bin 4 sits at indices 8 and 9. The
  // unscaled inverse gives 4 + 4·(−1)^j: 8 at even j, 0 at odd j.
  bins[0] = 4.0f, bins[1] = 3.0f, bins[8] = 4.0f, bins[9] = -5.0f;
  fft.inverse(bins.data(), out.data());
  for (int j = 0; j < 8; ++j) EXPECT_NEAR(out[static_cast<size_t>(j)], j % 2 ? 0.0f : 8.0f, 1e-5);
}

TEST(RealFftTest, CopiesHaveTheirOwnBuffers) {
  RealFft a(960);
  RealFft b = a;
  ASSERT_NE(a.samples(), b.samples());
  std::fill(a.samples(), a.samples() + 960, 1.0f);
  // Filled after a: with shared storage these zeros would wipe out a's ones, and a's bin 0, the
  // sum of its samples, would not be 960.
  std::fill(b.samples(), b.samples() + 960, 0.0f);
  a.forward();
  b.forward();
  EXPECT_FLOAT_EQ(a.spectrum()[0], 960.0f);
  EXPECT_FLOAT_EQ(b.spectrum()[0], 0.0f);
}

}  // namespace
