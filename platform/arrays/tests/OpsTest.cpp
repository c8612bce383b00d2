// Array operations against plain float64 loops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "RandomArray.h"
#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"

namespace platform::arrays {
namespace {

// The element of `a` at the multi-index `idx` of a broadcast shape, by plain index arithmetic.
double elementAt(const Array& a, const Shape& out, int64_t flat) {
  // values() lists elements in row-major order whatever the strides of a view, so the position
  // below needs the shape alone.
  const std::vector<float> v = a.values();
  std::vector<int64_t> idx(out.size());
  // Peels the index off from the last axis: in {2, 3, 4}, flat 17 leaves 17 % 4 = 1, then 4 % 3 =
  // 1, then 1, so idx is {1, 1, 1}.
  for (size_t i = out.size(); i-- > 0;) {
    idx[i] = flat % out[i];
    flat /= out[i];
  }
  int64_t pos = 0;
  // Shapes line up at their last axes, and an axis of size 1 stays at index 0. For {3, 1} inside
  // {2, 3, 4}, lead is 1 and idx {1, 1, 1} gives pos = 1, then 1 * 1 + 0 = 1. The array may not
  // have more axes than `out`, or this unsigned difference wraps.
  const size_t lead = out.size() - a.shape().size();
  for (size_t i = 0; i < a.shape().size(); ++i)
    pos = pos * a.shape()[i] + (a.shape()[i] == 1 ? 0 : idx[lead + i]);
  return v[pos];
}

// The shapes cover missing leading axes, size-1 axes stretched on both sides at once, a scalar,
// and an axis of length zero, where there are no elements and the shape is the whole check.
TEST(ArrayOps, BinaryOperationsBroadcastLikeFloat64Loops) {
  struct Case {
    Shape a, b, out;
  } cases[] = {
      {{3}, {3}, {3}},
      {{2, 3}, {3}, {2, 3}},
      {{2, 1, 4}, {3, 1}, {2, 3, 4}},
      {{1}, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}},
      {{}, {4, 1}, {4, 1}},
      {{0, 3}, {1, 3}, {0, 3}},
  };
  struct Op {
    const char* name;
    std::function<Array(const Array&, const Array&)> f;
    std::function<double(double, double)> ref;
  } ops[] = {
      {"add", add, [](double x, double y) { return x + y; }},
      {"subtract", subtract, [](double x, double y) { return x - y; }},
      {"multiply", multiply, [](double x, double y) { return x * y; }},
      {"divide", divide, [](double x, double y) { return x / y; }},
      {"maximum", maximum, [](double x, double y) { return std::max(x, y); }},
  };
  uint32_t seed = 1;
  for (const Case& c : cases)
    for (const Op& op : ops) {
      // Each array gets a seed of its own, so the operands differ and a swapped subtract or divide
      // would show.
      const Array a = randomArray(c.a, seed++), b = randomArray(c.b, seed++);
      const Array r = op.f(a, b);
      ASSERT_EQ(r.shape(), c.out) << op.name << " " << shapeText(c.a) << shapeText(c.b);
      // The tolerance grows with the reference, because dividing by a value near zero gives
      // quotients whose float rounding alone exceeds 1e-5.
      for (int64_t i = 0; i < r.size(); ++i)
        EXPECT_NEAR(r.at(i), op.ref(elementAt(a, c.out, i), elementAt(b, c.out, i)),
                    1e-5 * (1 + std::fabs(op.ref(elementAt(a, c.out, i), elementAt(b, c.out, i)))))
            << op.name << " at " << i;
    }
}

TEST(ArrayOps, Float16ResultsAreRoundedToHalfPrecision) {
  const Array a({2}, {1.0f, 1000.0f}, Dtype::kFloat16);
  const Array b({2}, {0.0001f, 0.2f}, Dtype::kFloat16);
  const Array r = add(a, b);
  EXPECT_EQ(r.dtype(), Dtype::kFloat16);
  EXPECT_EQ(r.at(0), 1.0f);     // 1 + 1e-4 is below half precision's step at 1
  EXPECT_EQ(r.at(1), 1000.0f);  // the step at 1000 is 0.5
  // One float32 operand is enough to widen the result.
  EXPECT_EQ(add(a, Array({2}, {0, 0})).dtype(), Dtype::kFloat32);
}

TEST(ArrayOps, SlicesClampLikePython) {
  const Array a = arange(10);
  struct Case {
    int64_t start, stop, step;
    std::vector<float> want;
  } cases[] = {
      {2, 5, 1, {2, 3, 4}}, {-3, 100, 1, {7, 8, 9}}, {8, 20, 1, {8, 9}},    {-100, 2, 1, {0, 1}},
      {5, 3, 1, {}},        {12, 15, 1, {}},         {1, 10, 3, {1, 4, 7}}, {0, -1, 4, {0, 4, 8}},
  };
  // Negative bounds count from the end, and then both are clamped to the axis: -3 becomes 7, 100
  // becomes 10 and -100 becomes 0. A start at or past the stop gives an empty array, not a
  // failure.
  for (const Case& c : cases) {
    const Array s = slice(a, {c.start}, {c.stop}, {c.step});
    EXPECT_EQ(s.values(), c.want) << c.start << ":" << c.stop << ":" << c.step;
  }
  // A slice of a transposed view walks the view's strides.
  const Array m = transpose(reshape(arange(6), {2, 3}), {1, 0});  // [[0,3],[1,4],[2,5]]
  EXPECT_EQ(slice(m, {1, 1}, {3, 2}).values(), (std::vector<float>{4, 5}));
}

TEST(ArrayOps, LayoutOperationsMatchIndexArithmetic) {
  const Array a = reshape(arange(24), {2, 3, 4});
  const Array t = transpose(a, {2, 0, 1});
  ASSERT_EQ(t.shape(), (Shape{4, 2, 3}));
  // Result axis n takes source axis perm[n], so t[k, i, j] is a[i, j, k], whose value under arange
  // is its own flat index, i * 12 + j * 4 + k.
  for (int64_t k = 0; k < 4; ++k)
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(t.at((k * 2 + i) * 3 + j), i * 12 + j * 4 + k);

  const Array c = concatenate({a, reshape(arange(8), {2, 1, 4})}, 1);
  ASSERT_EQ(c.shape(), (Shape{2, 4, 4}));
  EXPECT_EQ(c.at(12), 0.0f);   // [0, 3, 0] is the second array's first row
  EXPECT_EQ(c.at(16), 12.0f);  // [1, 0, 0]
  const Array s = stack({arange(3), arange(3)}, 1);
  EXPECT_EQ(s.shape(), (Shape{3, 2}));
  EXPECT_EQ(s.values(), (std::vector<float>{0, 0, 1, 1, 2, 2}));

  // Each pair is {before, after} for one axis: here one row above and two columns to the right.
  const Array p = pad(reshape(arange(4), {2, 2}), {{1, 0}, {0, 2}});
  EXPECT_EQ(p.shape(), (Shape{3, 4}));
  EXPECT_EQ(p.values(), (std::vector<float>{0, 0, 0, 0, 0, 1, 0, 0, 2, 3, 0, 0}));

  // Strides count elements, not bytes. Rows start 3 apart but hold 4, so 3 and 6 each appear
  // twice; the last index is 2 * 3 + 3 = 9, just inside the ten elements.
  const Array v = asStrided(arange(10), {3, 4}, {3, 1}, 0);
  EXPECT_EQ(v.values(), (std::vector<float>{0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9}));
  // The -1 is worked out from the rest: 24 / 6 = 4.
  EXPECT_EQ(reshape(a, {-1, 6}).shape(), (Shape{4, 6}));
}

TEST(ArrayOps, ReductionsKeepAxesAndMatchFloat64Sums) {
  const Array a = randomArray({3, 4, 5}, 7);
  const std::vector<float> v = a.values();
  const Array s = sum(a, {0, 2}, true);
  ASSERT_EQ(s.shape(), (Shape{1, 4, 1}));
  // Without the keep flag the reduced axis disappears, and -1 names the last one.
  const Array m = mean(a, {-1});
  ASSERT_EQ(m.shape(), (Shape{3, 4}));
  for (int j = 0; j < 4; ++j) {
    double ref = 0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 5; ++k) ref += v[(i * 4 + j) * 5 + k];
    EXPECT_NEAR(s.at(j), ref, 1e-5);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      double ref = 0;
      for (int k = 0; k < 5; ++k) ref += v[(i * 4 + j) * 5 + k];
      EXPECT_NEAR(m.at(i * 4 + j), ref / 5, 1e-6);
    }
}

TEST(ArrayOps, MatmulBatchesAndBroadcastsLikeFloat64Loops) {
  struct Case {
    Shape a, b, out;
  } cases[] = {
      {{3, 4}, {4, 5}, {3, 5}},
      {{2, 3, 4}, {4, 2}, {2, 3, 2}},
      {{2, 1, 3, 4}, {5, 4, 6}, {2, 5, 3, 6}},
      {{1, 7}, {7, 1}, {1, 1}},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    const Array a = randomArray(c.a, seed++), b = randomArray(c.b, seed++);
    const Array r = matmul(a, b);
    ASSERT_EQ(r.shape(), c.out);
    const int64_t m = c.out[c.out.size() - 2], n = c.out.back(), k = c.a.back();
    // elementAt needs the full broadcast shape of each input: the output's batch axes followed by
    // that input's own matrix axes. In the third case these are {2, 5, 3, 4} and {2, 5, 4, 6}, so
    // a's size-1 batch axis repeats five times and b's missing one twice.
    Shape lead(c.out.begin(), c.out.end() - 2);
    Shape aFull = lead, bFull = lead;
    aFull.insert(aFull.end(), {m, k});
    bFull.insert(bFull.end(), {k, n});
    int64_t batches = r.size() / (m * n);
    for (int64_t t = 0; t < batches; ++t)
      for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
          double ref = 0;
          for (int64_t q = 0; q < k; ++q)
            ref +=
                elementAt(a, aFull, (t * m + i) * k + q) * elementAt(b, bFull, (t * k + q) * n + j);
          EXPECT_NEAR(r.at((t * m + i) * n + j), ref, 1e-4) << shapeText(c.a) << shapeText(c.b);
        }
  }
  const Array bias({5}, {1, 2, 3, 4, 5});
  const Array a = randomArray({3, 4}, 1), b = randomArray({4, 5}, 2);
  const Array mm = addmm(bias, a, b), plain = matmul(a, b);
  // The bias runs along the last axis, so column i % 5 gains i % 5 + 1 in every row.
  for (int64_t i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(mm.at(i), plain.at(i) + (i % 5 + 1));
}

TEST(ArrayOps, NormsMatchFloat64) {
  const Array x = randomArray({3, 8}, 11);
  const Array w = randomArray({8}, 12), b = randomArray({8}, 13);
  const Array ln = layerNorm(x, w, b, 1e-5f), rms = rmsNorm(x, w, 1e-6f);
  const std::vector<float> v = x.values(), wv = w.values(), bv = b.values();
  for (int r = 0; r < 3; ++r) {
    double mu = 0, ms = 0;
    for (int i = 0; i < 8; ++i) mu += v[r * 8 + i], ms += double(v[r * 8 + i]) * v[r * 8 + i];
    mu /= 8;
    ms /= 8;
    // The variance needs the finished mean, hence a second pass; it divides by 8, not 7. Epsilon
    // is added under the square root in both norms.
    double var = 0;
    for (int i = 0; i < 8; ++i) var += (v[r * 8 + i] - mu) * (v[r * 8 + i] - mu);
    var /= 8;
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(ln.at(r * 8 + i), (v[r * 8 + i] - mu) / std::sqrt(var + 1e-5) * wv[i] + bv[i],
                  1e-4);
      // The RMS form subtracts no mean and adds no bias.
      EXPECT_NEAR(rms.at(r * 8 + i), v[r * 8 + i] / std::sqrt(ms + 1e-6) * wv[i], 1e-4);
    }
  }
}

TEST(ArrayOps, ComplexPartsRoundTrip) {
  const Array re({2}, {1, 2}), im({2}, {-3, 4});
  const Array c = makeComplex(re, im);
  EXPECT_EQ(c.dtype(), Dtype::kComplex64);
  EXPECT_EQ(real(c).values(), re.values());
  EXPECT_EQ(imag(c).values(), im.values());
  // A complex array lists its parts interleaved, so two elements give four floats.
  EXPECT_EQ(c.values(), (std::vector<float>{1, -3, 2, 4}));
}

TEST(ArrayOps, FailuresPoisonAndPoisonPassesOnWithoutNewMessages) {
  // Without a scope the first failing add would throw and end the test.
  CaptureScope scope;
  EXPECT_TRUE(add(ones({2, 3}), ones({4})).isPoisoned());
  // Emptying the slot here matters: a message left in it would make the holdsFailure() checks
  // below fail for every operation.
  const std::optional<std::string> first = scope.take();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("[2, 3]"), std::string::npos);
  const Array bad = Array::poisoned({2, 3});

  // Every operation given a poisoned input answers a poisoned array and adds no message.
  const std::vector<std::function<Array()>> users = {
      [&] {
        return add(bad, ones({2, 3}));
      },
      [&] {
        return matmul(bad, ones({3, 2}));
      },
      [&] { return reshape(bad, {6}); },
      [&] {
        return transpose(bad, {1, 0});
      },
      [&] {
        return slice(bad, {0, 0}, {1, 1});
      },
      [&] {
        return concatenate({bad, ones({2, 3})}, 0);
      },
      [&] {
        return pad(bad, {{1, 1}});
      },
      [&] { return sum(bad, {0}); },
      [&] { return exp(bad); },
      [&] { return astype(bad, Dtype::kFloat16); },
      [&] { return layerNorm(bad, Array(), Array(), 1e-5f); },
  };
  for (size_t i = 0; i < users.size(); ++i) {
    EXPECT_TRUE(users[i]().isPoisoned()) << i;
    EXPECT_FALSE(scope.holdsFailure()) << i;
  }
  // Poison does not pass as finite, so this one check also catches a failed operation.
  EXPECT_FALSE(allFinite(bad));

  // Each misuse is a failure of its own.
  const std::vector<std::function<Array()>> misuses = {
      [] {
        // The inner sizes, 3 and 2, differ.
        return matmul(ones({2, 3}), ones({2, 3}));
      },
      [] {
        return reshape(ones({2, 3}), {4});
      },
      [] {
        // The permutation must name both axes.
        return transpose(ones({2, 3}), {0});
      },
      [] {
        // Axes other than the joined one must agree; here they are 3 and 4.
        return concatenate({ones({2, 3}), ones({2, 4})}, 0);
      },
      [] { return sum(ones({2}), {3}); },
      [] {
        // The last element would be at 1 * 2 + 1 * 2 = 4, one past the end of four elements.
        return asStrided(ones({4}), {2, 2}, {2, 2}, 0);
      },
      [] { return broadcastTo(ones({3}), {4}); },
      [] {
        // Six axes are refused, while the broadcasting cases above use five.
        return zeros({2, 2, 2, 2, 2, 2});
      },
  };
  for (size_t i = 0; i < misuses.size(); ++i) {
    EXPECT_TRUE(misuses[i]().isPoisoned()) << i;
    // take() also empties the slot, so each misuse has to supply its own message; holdsFailure()
    // would stay true from the one before.
    EXPECT_TRUE(scope.take()) << i;
  }
}

}  // namespace
}  // namespace platform::arrays
