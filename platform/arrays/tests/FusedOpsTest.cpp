// The fused passes of the speech networks (a linear layer's bias and activation, the residual
// depthwise convolution, the attention gate, casts that change no value) against the chains of
// separate operations they stand for, value for value, on the vector loops and on the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RandomArray.h"
#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays {
namespace {

// Runs the check once on the loops this processor gets and once on the plain ones.
template <typename Check>
void onBothLoops(Check check) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain loops" : "vector loops");
    usePlainLoopsForTesting(plain);
    check();
  }
  usePlainLoopsForTesting(false);
}

void expectSameValues(const Array& got, const Array& want) {
  ASSERT_FALSE(got.isPoisoned());
  ASSERT_EQ(got.shape(), want.shape());
  EXPECT_EQ(got.dtype(), want.dtype());
  const std::vector<float> g = got.values(), w = want.values();
  for (size_t i = 0; i < g.size(); ++i) {
    if (std::isnan(w[i])) {
      EXPECT_TRUE(std::isnan(g[i])) << i;
      continue;
    }
    ASSERT_EQ(g[i], w[i]) << i;
  }
}

// Values over every range the activations treat apart: large, small, negative, NaN.
Array spread(const Shape& shape, uint32_t seed, Dtype dtype) {
  Array r = randomArray(shape, seed);
  std::vector<float> v = r.values();
  for (size_t i = 0; i < v.size(); ++i) v[i] *= i % 7 == 0 ? 40.0f : 1.0f;
  if (v.size() > 3) v[3] = std::numeric_limits<float>::quiet_NaN();
  return Array(shape, std::move(v), dtype);
}

TEST(FusedOps, LinearIsTheProductThenBiasThenActivation) {
  CaptureScope scope;
  struct Case {
    Shape x;
    int64_t n;
    Dtype dtype;
  };
  // Rows past one block of the product (so that several blocks get finished), odd widths, a
  // batch axis, and both types the networks use.
  const std::vector<Case> cases = {{{300, 40}, 37, Dtype::kFloat16},
                                   {{2, 150, 24}, 64, Dtype::kFloat16},
                                   {{300, 40}, 37, Dtype::kFloat32},
                                   {{5, 9}, 3, Dtype::kFloat32}};
  for (int workers : {1, 3}) {
    setWorkerCount(workers);
    onBothLoops([&] {
      for (const Case& c : cases) {
        const Array x = spread(c.x, 1, c.dtype);
        const Array w = randomArray({c.x.back(), c.n}, 2, c.dtype);
        const Array bias = randomArray({c.n}, 3, c.dtype);
        const Array zero = full({}, 0.0f, c.dtype);
        const Array sum = addmm(bias, x, w);
        expectSameValues(linear(x, w, bias), sum);
        expectSameValues(linear(x, w, Array()), matmul(x, w));
        expectSameValues(linear(x, w, bias, Activation::kSilu), silu(sum));
        expectSameValues(linear(x, w, bias, Activation::kRelu), maximum(sum, zero));
        expectSameValues(linear(x, w, Array(), Activation::kRelu), maximum(matmul(x, w), zero));
      }
    });
  }
  setWorkerCount(0);
  EXPECT_FALSE(scope.holdsFailure());
  EXPECT_TRUE(linear(zeros({4, 5}), zeros({5, 3}), zeros({4})).isPoisoned());
  EXPECT_NE(scope.take()->find("bias"), std::string::npos);
}

TEST(FusedOps, ResidualDepthwiseConvolutionIsTheInputPlusTheConvolution) {
  CaptureScope scope;
  onBothLoops([&] {
    for (Dtype dtype : {Dtype::kFloat16, Dtype::kFloat32}) {
      // Channels in whole blocks of 32, in blocks of 8 and one at a time, and more than one
      // block of 64 channels and of 128 frames.
      for (const Shape& shape :
           {Shape{2, 50, 36}, Shape{1, 3, 8}, Shape{1, 9, 44}, Shape{2, 300, 84}}) {
        const Array x = spread(shape, 4, dtype);
        for (int64_t taps : {int64_t{1}, int64_t{5}, int64_t{17}}) {
          const Array w = randomArray({taps, shape[2]}, 5, dtype);
          expectSameValues(addDepthwiseConv1d(x, w), add(x, depthwiseConv1d(x, w)));
        }
      }
    }
  });
  // The vector loops lay the rows out in blocks of their own: they give the plain loops' values.
  for (const Shape& shape : {Shape{1, 9, 44}, Shape{2, 300, 84}}) {
    const Array x = spread(shape, 4, Dtype::kFloat16);
    const Array w = randomArray({17, shape[2]}, 5, Dtype::kFloat16);
    usePlainLoopsForTesting(true);
    const Array plain = depthwiseConv1d(x, w), plainResidual = addDepthwiseConv1d(x, w);
    usePlainLoopsForTesting(false);
    expectSameValues(depthwiseConv1d(x, w), plain);
    expectSameValues(addDepthwiseConv1d(x, w), plainResidual);
  }
  EXPECT_FALSE(scope.holdsFailure());
  EXPECT_TRUE(addDepthwiseConv1d(zeros({1, 4, 3}), zeros({3, 2})).isPoisoned());
  EXPECT_TRUE(scope.take().has_value());
}

TEST(FusedOps, SigmoidGateIsTheChainOfMultipliesAndSigmoidOnViews) {
  CaptureScope scope;
  onBothLoops([&] {
    for (Dtype dtype : {Dtype::kFloat16, Dtype::kFloat32}) {
      // Halves of the last axis of two arrays, as the attention unit takes them (one width
      // in whole vectors, one with a tail), and a transposed view whose rows step by more than
      // one.
      for (int64_t width : {int64_t{24}, int64_t{27}}) {
        const Array h = spread({2, 70, 2 * width}, 6, dtype);
        const Array att = spread({2, 70, 2 * width}, 7, dtype);
        auto half = [&](const Array& a, int64_t from) {
          return slice(a, {0, 0, from}, {a.dim(0), a.dim(1), from + width});
        };
        const Array v = half(h, 0), u = half(h, width), attV = half(att, 0);
        const Array attU = half(att, width);
        expectSameValues(sigmoidGate(attU, v, attV, u),
                         multiply(multiply(attU, v), sigmoid(multiply(attV, u))));
      }
      const Array h = spread({2, 70, 48}, 6, dtype), att = spread({2, 70, 48}, 7, dtype);
      const Array v = slice(h, {0, 0, 0}, {2, 70, 24}), attU = slice(att, {0, 0, 24}, {2, 70, 48});
      const Array t = transpose(attU, {0, 2, 1});
      expectSameValues(sigmoidGate(t, t, transpose(v, {0, 2, 1}), t),
                       multiply(multiply(t, t), sigmoid(multiply(transpose(v, {0, 2, 1}), t))));
    }
  });
  EXPECT_FALSE(scope.holdsFailure());
  EXPECT_TRUE(sigmoidGate(zeros({2, 3}), zeros({2, 3}), zeros({3, 2}), zeros({2, 3})).isPoisoned());
  EXPECT_TRUE(scope.take().has_value());
}

// The normalisations' sums run in eight lanes on both loops, in one order: the vector loops give
// the plain loops' values, for widths in whole vectors and with a tail.
TEST(FusedOps, NormalisationsGiveThePlainLoopsValues) {
  for (int64_t c : {int64_t{512}, int64_t{37}}) {
    const Array x = spread({3, 20, c}, 9, Dtype::kFloat16);
    const Array g = randomArray({c}, 10, Dtype::kFloat16), b = randomArray({c}, 11);
    std::vector<Array> results;
    for (bool plain : {true, false}) {
      usePlainLoopsForTesting(plain);
      results.push_back(layerNorm(x, g, b, 1e-5f));
      results.push_back(rmsNorm(x, g, 1e-10f));
    }
    usePlainLoopsForTesting(false);
    expectSameValues(results[2], results[0]);
    expectSameValues(results[3], results[1]);
  }
}

TEST(FusedOps, CastsThatChangeNoValueShareTheStorage) {
  const Array half = randomArray({3, 5}, 8, Dtype::kFloat16);
  const Array wide = astype(half, Dtype::kFloat32);
  EXPECT_EQ(wide.dtype(), Dtype::kFloat32);
  EXPECT_EQ(wide.data(), half.data());
  EXPECT_EQ(wide.values(), half.values());
  EXPECT_EQ(astype(half, Dtype::kFloat16).data(), half.data());
  // A view keeps its layout under the new type.
  const Array t = astype(transpose(half, {1, 0}), Dtype::kFloat32);
  EXPECT_EQ(t.values(), transpose(half, {1, 0}).values());
  // Narrowing still rounds, into storage of its own.
  const Array x = randomArray({3, 5}, 8);
  const Array narrowed = astype(x, Dtype::kFloat16);
  EXPECT_NE(narrowed.data(), x.data());
  EXPECT_EQ(narrowed.values(), half.values());
}

}  // namespace
}  // namespace platform::arrays
