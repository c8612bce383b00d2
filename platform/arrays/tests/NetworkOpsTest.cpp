// The operations only the speech networks use (einsum, rope, transposed and tall products), the
// worker setting and the evaluation points, against float64 loops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include <xmmintrin.h>

#include "RandomArray.h"
#include "platform/arrays/Capture.h"
#include "platform/arrays/Evaluation.h"
#include "platform/arrays/Ops.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays {
namespace {

TEST(NetworkOps, EinsumPkOkcToPcoMatchesLoops) {
  CaptureScope scope;
  const Array a = randomArray({3, 4}, 1), b = randomArray({5, 4, 2}, 2);
  const Array r = einsum("pk,okc->pco", a, b);
  ASSERT_EQ(r.shape(), (Shape{3, 2, 5}));
  const std::vector<float> av = a.values(), bv = b.values(), rv = r.values();
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 2; ++c)
      for (int o = 0; o < 5; ++o) {
        double want = 0;
        for (int k = 0; k < 4; ++k) want += double(av[p * 4 + k]) * bv[(o * 4 + k) * 2 + c];
        EXPECT_NEAR(rv[(p * 2 + c) * 5 + o], want, 1e-5);
      }
  EXPECT_FALSE(scope.holdsFailure());
  EXPECT_TRUE(einsum("ij,jk->ik", a, b).isPoisoned());
  EXPECT_TRUE(einsum("pk,okc->pco", a, randomArray({5, 3, 2}, 3)).isPoisoned());
  EXPECT_TRUE(scope.take()->find("pk,okc->pco") != std::string::npos);
}

TEST(NetworkOps, RopeTurnsPairsByPositionOverFrequency) {
  CaptureScope scope;
  const Array x = randomArray({2, 3, 5, 6}, 4);  // [batch, heads, time, channels]
  const Array freqs({2}, {0.5f, 4.0f});
  for (bool traditional : {true, false}) {
    const Array r = rope(x, 4, traditional, 1.0f, 0, freqs);
    const std::vector<float> xv = x.values(), rv = r.values();
    for (int row = 0; row < 2 * 3 * 5; ++row) {
      const double t = row % 5;
      for (int j = 0; j < 2; ++j) {
        const int i0 = traditional ? 2 * j : j, i1 = traditional ? 2 * j + 1 : j + 2;
        const double angle = t / freqs.at(j), a = xv[row * 6 + i0], b = xv[row * 6 + i1];
        EXPECT_NEAR(rv[row * 6 + i0], a * std::cos(angle) - b * std::sin(angle), 1e-5);
        EXPECT_NEAR(rv[row * 6 + i1], a * std::sin(angle) + b * std::cos(angle), 1e-5);
      }
      for (int i = 4; i < 6; ++i) EXPECT_EQ(rv[row * 6 + i], xv[row * 6 + i]);
    }
  }
  EXPECT_FALSE(scope.holdsFailure());
  EXPECT_TRUE(rope(x, 8, true, 1.0f, 0, freqs).isPoisoned());
  EXPECT_TRUE(scope.holdsFailure());
}

TEST(NetworkOps, ProductsOfViewsMatchLoops) {
  CaptureScope scope;
  struct Case {
    Array a, b;
  };
  const Array x = randomArray({2, 7, 5}, 5), w = randomArray({5, 3}, 6);
  const std::vector<Case> cases = {
      {x, w},                                                       // one tall product
      {transpose(randomArray({2, 5, 7}, 7), {0, 2, 1}), w},         // transposed rows
      {x, transpose(randomArray({3, 5}, 8), {1, 0})},               // transposed matrix
      {slice(randomArray({2, 9, 5}, 9), {0, 1, 0}, {2, 8, 5}), w},  // rows with a gap
      {slice(randomArray({2, 7, 10}, 10), {0, 0, 1}, {2, 7, 10}, {1, 1, 2}), w},  // strided columns
      {x, randomArray({2, 5, 3}, 11)},                                            // batched
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const Array& a = cases[c].a;
    const Array& b = cases[c].b;
    const Array bias = randomArray({3}, 12);
    const Array r = matmul(a, b), rb = addmm(bias, a, b);
    ASSERT_EQ(r.shape(), (Shape{2, 7, 3})) << c;
    const std::vector<float> av = a.values(), bv = b.values(), rv = r.values(), rbv = rb.values();
    for (int i = 0; i < 2; ++i)
      for (int m = 0; m < 7; ++m)
        for (int n = 0; n < 3; ++n) {
          double want = 0;
          for (int k = 0; k < 5; ++k)
            want += double(av[(i * 7 + m) * 5 + k]) * bv[(b.ndim() == 3 ? i * 15 : 0) + k * 3 + n];
          EXPECT_NEAR(rv[(i * 7 + m) * 3 + n], want, 1e-5) << c;
          EXPECT_NEAR(rbv[(i * 7 + m) * 3 + n], want + bias.at(n), 1e-5) << c;
        }
  }
  EXPECT_FALSE(scope.holdsFailure());
}

TEST(NetworkOps, MaximumAndMinimumPassNanOnFromEitherSide) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Array a({3}, {nan, 1.0f, 2.0f}), b({3}, {0.0f, nan, 3.0f});
  const std::vector<float> mx = maximum(a, b).values(), mn = minimum(a, b).values();
  EXPECT_TRUE(std::isnan(mx[0]) && std::isnan(mx[1]) && std::isnan(mn[0]) && std::isnan(mn[1]));
  EXPECT_EQ(mx[2], 3.0f);
  EXPECT_EQ(mn[2], 2.0f);
}

TEST(NetworkOps, SigmoidAndSiluMatchFloat64FromEndToEnd) {
  std::vector<float> x;
  for (float v = -120.0f; v <= 120.0f; v += 0.37f) x.push_back(v);
  x.insert(x.end(), {0.0f, -0.0f, 1e-30f, 87.3f, -87.3f, 88.7f, -88.8f});
  const Array xs({static_cast<int64_t>(x.size())}, x);
  const std::vector<float> y = sigmoid(xs).values(), s = silu(xs).values();
  for (size_t i = 0; i < x.size(); ++i) {
    const double want = 1.0 / (1.0 + std::exp(-double(x[i])));
    EXPECT_NEAR(y[i], want, 3e-7 * std::max(want, 1e-30)) << x[i];
    EXPECT_NEAR(s[i], x[i] * want, 3e-7 * std::max(std::fabs(x[i] * want), 1e-30)) << x[i];
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(sigmoid(Array({1}, {nan})).at(0)));
}

// The same work gives the same values whatever the worker count, within rounding: each worker
// count splits the product's rows differently, and OpenBLAS's kernels for a block's size may add
// a row's 96 terms in another order. Partial sums near 10 carry an ulp of 1e-6, so the logits may
// differ by a few of them (an AMD EPYC at 15 workers: 2.0e-6 of the sigmoid); a row computed from
// the wrong rows or lost in the split would be off by far more than the 1e-5 allowed.
TEST(NetworkOps, ResultsDoNotDependOnTheWorkerCount) {
  const Array x = randomArray({4, 300, 96}, 13), w = randomArray({96, 64}, 14);
  const Array g = randomArray({96}, 15);
  std::vector<std::vector<float>> answers;
  for (int workers : {1, 2, 3, 8, 0}) {
    setWorkerCount(workers);
    EXPECT_EQ(workerCount(),
              workers ? workers : static_cast<int>(std::thread::hardware_concurrency()));
    const Array y = sigmoid(addmm(Array({64}, std::vector<float>(64, 0.5f)),
                                  rmsNorm(astype(x, Dtype::kFloat16), g, 1e-6f), w));
    const Array s = sum(multiply(y, y), {1, 2});
    std::vector<float> v = y.values();
    const std::vector<float> sv = s.values();
    v.insert(v.end(), sv.begin(), sv.end());
    answers.push_back(v);
  }
  setWorkerCount(0);
  for (size_t i = 1; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].size(), answers[0].size());
    for (size_t k = 0; k < answers[0].size(); ++k)
      ASSERT_NEAR(answers[i][k], answers[0][k], 1e-5 * std::max(1.0f, std::fabs(answers[0][k])))
          << i << " " << k;
  }
}

// Subnormals count as zero inside array work only: the caller's own setting is left as it was.
TEST(NetworkOps, SubnormalsAreZeroInsideArrayWorkOnly) {
  const unsigned before = _mm_getcsr();
  const float tiny = 1e-39f;  // subnormal
  const Array a({1, 1}, {tiny}), b({1, 1}, {1.0f});
  EXPECT_EQ(matmul(a, b).at(0), 0.0f);
  EXPECT_EQ(_mm_getcsr(), before);
  volatile float keep = tiny;
  EXPECT_GT(keep * 1.0f, 0.0f);
}

TEST(NetworkOps, EvaluationPointsAndTheCacheRecord) {
  auto twice = compile([](const Array& a) { return add(a, a); });
  EXPECT_EQ(twice(Array({2}, {1, 2})).values(), (std::vector<float>{2, 4}));
  eval({Array({1}, {1})});
  const size_t before = setCacheLimit(2147483648u);
  EXPECT_EQ(setCacheLimit(1073741824u), 2147483648u);
  EXPECT_EQ(cacheLimit(), 1073741824u);
  const uint64_t clearings = cacheClearings();
  clearCache();
  EXPECT_EQ(cacheClearings(), clearings + 1);
  setCacheLimit(before);
}

// A cache filled with blocks of a size no longer asked for makes room for the size in use, and a
// request takes a free block up to a quarter larger than it needs.
TEST(NetworkOps, BufferCacheMakesRoomForTheSizesInUse) {
  clearCache();
  constexpr int64_t kFloats = 1 << 18;  // 1 MiB blocks
  constexpr size_t kBytes = kFloats * sizeof(float);
  const size_t before = setCacheLimit(3 * kBytes);
  // A result of n values, in a block from the cache.
  auto result = [](int64_t n) { return negative(Array({n}, std::vector<float>(n, 1.0f))); };
  { const Array a = result(kFloats), b = result(kFloats), c = result(kFloats); }
  ASSERT_EQ(cacheHeldBytes(), 3 * kBytes);
  result(kFloats / 2);  // a new size, given back into the full cache: the oldest block goes
  EXPECT_EQ(cacheHeldBytes(), 2 * kBytes + kBytes / 2);
  {
    const Array again = result(kFloats / 2);
    EXPECT_EQ(cacheHeldBytes(), 2 * kBytes) << "the new size was kept and is taken again";
    const Array near = result(kFloats - kFloats / 8);
    EXPECT_EQ(cacheHeldBytes(), kBytes) << "a block an eighth larger serves";
  }
  clearCache();
  setCacheLimit(before);
}

}  // namespace
}  // namespace platform::arrays
