/*
 * Checks RealFFT against a slow direct DFT computed in double precision, then feeds the spectrum
 * back through the inverse to pin its scale. Input comes from a seeded generator, so a failing
 * size fails the same way on every run. Further cases cover the sizes the constructor refuses, the
 * checks on span lengths, and whether a copied transform shares working state with its source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/RealFFT.h>

namespace audio_chain {
namespace {

std::vector<float> noise(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = d(rng);
  return x;
}

// The direct DFT in double precision: the oracle.
std::vector<std::complex<double>> dft(const std::vector<float>& x) {
  const size_t n = x.size();
  // Real input gives a conjugate-symmetric spectrum, so bins 0 to n/2 say everything: 5 values for
  // n = 8.
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (size_t k = 0; k < out.size(); ++k) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      // The phase repeats every n steps, so reducing k * j first keeps the angle within one turn
      // and the sine and cosine accurate for large bins.
      double angle = -2.0 * M_PI * static_cast<double>((k * j) % n) / static_cast<double>(n);
      sum += static_cast<double>(x[j]) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

class RealFFTSizes : public ::testing::TestWithParam<int64_t> {};

TEST_P(RealFFTSizes, ForwardMatchesTheDirectDFTAndInverseIsUnscaled) {
  const int64_t n = GetParam();
  RealFFT fft(n);
  EXPECT_EQ(fft.bins(), n / 2 + 1);
  std::vector<float> x = noise(n, static_cast<unsigned>(n));
  Spectrum s;
  fft.forward(x, s);
  auto want = dft(x);
  ASSERT_EQ(s.count(), n / 2 + 1);
  // Errors of a float FFT grow like sqrt(log n); the values are of size sqrt(n).
  const double tolerance = 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(n);
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_NEAR(s.real[k], want[k].real(), tolerance) << "bin " << k;
    ASSERT_NEAR(s.imaginary[k], want[k].imag(), tolerance) << "bin " << k;
  }
  std::vector<float> back(static_cast<size_t>(n));
  fft.inverse(s, back);
  for (size_t j = 0; j < back.size(); ++j) {
    // The inverse does not divide by n, so a round trip returns n times the input; the tolerance
    // is widened by sqrt(n) because the values compared are larger.
    ASSERT_NEAR(back[j], static_cast<float>(n) * x[j], tolerance * std::sqrt(n)) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Accepted, RealFFTSizes,
                         ::testing::Values(8, 16, 24, 40, 120, 960, 1920, 4096));

TEST(RealFFTTest, RefusesEverySizeOutsideTheList) {
  // Together with the accepted list, these fit sizes of 1, 3, 5 or 15 times a power of two that is
  // at least 8: 24 = 3 * 8 passes, while 12 = 3 * 4, 72 = 9 * 8 and 56 = 7 * 8 do not.
  for (int64_t n : {-8, 0, 1, 2, 4, 6, 12, 20, 56, 72, 1000, 4097, 45 * 8}) {
    try {
      RealFFT fft(n);
      FAIL() << n;
    } catch (const AudioChainError& e) {
      EXPECT_EQ(e, AudioChainError::noFFT(n));
    }
  }
}

TEST(RealFFTTest, InverseIgnoresTheImaginaryPartsOfDCAndNyquistAndChecksSizes) {
  RealFFT fft(16);
  Spectrum s(9);
  s.real[0] = 16;  // DC of all ones
  s.imaginary[0] = 5;
  s.imaginary[8] = -3;
  std::vector<float> out(16);
  fft.inverse(s, out);
  for (float v : out) EXPECT_NEAR(v, 16.0f, 1e-5f);
  // Only frame/2 imaginary values are needed.
  s.imaginary.resize(8);
  EXPECT_NO_THROW(fft.inverse(s, out));
  // Eight real values are one short of the 9 bins a 16-point transform needs.
  Spectrum shortOne(8);
  EXPECT_THROW(fft.inverse(shortOne, out), AudioChainError);
  std::vector<float> wrongOut(15);
  EXPECT_THROW(fft.inverse(s, wrongOut), AudioChainError);
  std::vector<float> wrongIn(15);
  EXPECT_THROW(fft.forward(wrongIn, s), AudioChainError);
}

TEST(RealFFTTest, CopiesWorkIndependently) {
  RealFFT a(960);
  RealFFT b = a;
  std::vector<float> x = noise(960, 1), y = noise(960, 2);
  Spectrum sa, sb, check;
  a.forward(x, sa);
  b.forward(y, sb);
  // Running a again after b, on b's input, must match b bit for bit, which fails if either run
  // left something behind in the other.
  a.forward(y, check);
  EXPECT_EQ(sb.real, check.real);
  EXPECT_NE(sa.real, sb.real);
}

}  // namespace
}  // namespace audio_chain
