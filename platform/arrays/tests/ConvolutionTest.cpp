// Two-dimensional convolution against a direct float64 sum, with narrow and wide outputs, and
// logaddexp at the ends of the float range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RandomArray.h"
#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"

namespace platform::arrays {
namespace {

TEST(Conv2d, EqualsADirectSumWithZeroPadding) {
  struct Case {
    Shape x, w;
    int64_t padH, padW;
  };
  const Case cases[] = {
      {{2, 5, 4, 2}, {16, 3, 3, 2}, 1, 1},  // wide output, like the input embedding
      {{1, 6, 3, 8}, {2, 3, 3, 8}, 1, 1},   // narrow output, like the heads
      {{1, 4, 5, 3}, {1, 3, 3, 3}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shapeText(c.x) + " * " + shapeText(c.w));
    const Array x = randomArray(c.x, 1), w = randomArray(c.w, 2);
    const Array y = conv2d(x, w, c.padH, c.padW);
    // Inputs are laid out as [batch, rows, columns, channels] and kernels as [outputs, rows,
    // columns, channels].
    const int64_t n = c.x[0], h = c.x[1], wd = c.x[2], ch = c.x[3];
    const int64_t o = c.w[0], kh = c.w[1], kw = c.w[2];
    // The kernel moves one step at a time, so the first case gives 5 + 2 - 3 + 1 = 5 rows and 4 +
    // 2 - 3 + 1 = 4 columns.
    const int64_t oh = h + 2 * c.padH - kh + 1, ow = wd + 2 * c.padW - kw + 1;
    ASSERT_EQ(y.shape(), (Shape{n, oh, ow, o}));
    const std::vector<float> xv = x.values(), wv = w.values(), yv = y.values();
    for (int64_t b = 0; b < n; ++b)
      for (int64_t i = 0; i < oh; ++i)
        for (int64_t j = 0; j < ow; ++j)
          for (int64_t q = 0; q < o; ++q) {
            double s = 0;
            for (int64_t a = 0; a < kh; ++a)
              for (int64_t e = 0; e < kw; ++e) {
                // With padH = 1, output row 0 and kernel row 0 give si = -1, a padded row; its
                // terms are zero, so the sum skips it instead of indexing outside xv.
                const int64_t si = i + a - c.padH, sj = j + e - c.padW;
                if (si < 0 || si >= h || sj < 0 || sj >= wd) continue;
                for (int64_t k = 0; k < ch; ++k)
                  s += static_cast<double>(wv[((q * kh + a) * kw + e) * ch + k]) *
                       xv[((b * h + si) * wd + sj) * ch + k];
              }
            ASSERT_NEAR(yv[((b * oh + i) * ow + j) * o + q], s, 1e-4);
          }
  }
  // A kernel of 2 channels cannot meet an input of 3. The scope keeps the report from being
  // thrown, so the poisoned result can be looked at.
  CaptureScope scope;
  EXPECT_TRUE(
      conv2d(randomArray({1, 4, 4, 3}, 1), randomArray({2, 3, 3, 2}, 2), 1, 1).isPoisoned());
  EXPECT_TRUE(scope.take().has_value());
}

TEST(LogAddExp, StaysFiniteWhereTheSumOfExponentialsWouldNot) {
  const float inf = std::numeric_limits<float>::infinity();
  // exp(100) overflows a float, so adding the exponentials first would give infinity at index 1.
  // At index 3 the difference of the two infinities is NaN, yet the answer must be -inf.
  const Array a({5}, {0.0f, 100.0f, -100.0f, -inf, 3.0f});
  const Array b({5}, {0.0f, 0.0f, 0.0f, -inf, -2.0f});
  const std::vector<float> y = logaddexp(a, b).values();
  EXPECT_NEAR(y[0], std::log(2.0f), 1e-6);
  EXPECT_NEAR(y[1], 100.0f, 1e-5);
  EXPECT_NEAR(y[2], 0.0f, 1e-6);
  EXPECT_EQ(y[3], -inf);
  EXPECT_NEAR(y[4], std::log(std::exp(3.0) + std::exp(-2.0)), 1e-5);
}

}  // namespace
}  // namespace platform::arrays
