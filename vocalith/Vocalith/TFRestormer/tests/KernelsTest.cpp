// The restoration kernels against direct float64 references: the Winograd stages against a
// centred 7-tap correlation, attention against naive softmax attention for the network's three
// geometries, and every entry check's message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "platform/arrays/Capture.h"
#include "platform/arrays/CustomKernel.h"
#include "platform/arrays/Ops.h"
#include "platform/arrays/ProductRecord.h"
#include "speech_fixture/PrintSpeechModelError.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/tfrestormer/Kernels.h"
#include "vocalith/tfrestormer/Network.h"

namespace vocalith::tfrestormer {
namespace {

namespace ar = platform::arrays;
using ar::Array;
using ar::Dtype;

// The seed is drawn once per process and printed, because the inputs differ from run to run and a
// failure can be repeated only with the same number put in here. Tests add small offsets to it to
// draw different inputs.
uint32_t testSeed() {
  static const uint32_t seed = [] {
    const uint32_t s = std::random_device{}();
    std::printf("kernel checks seed: %u\n", s);
    return s;
  }();
  return seed;
}

// Uniform values in [−scale, scale), rounded to half precision. The references read the values
// back from the returned array, so this rounding is part of the input and not an error to be
// tolerated. An empty shape gives one value.
Array randomHalf(const ar::Shape& shape, std::mt19937& rng, float scale = 1.0f) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  std::vector<float> v(n);
  std::uniform_real_distribution<float> d(-scale, scale);
  for (float& x : v) x = d(rng);
  return ar::astype(Array(shape, std::move(v)), Dtype::kFloat16);
}

// Layer normalisation of one row in float64, as the kernels define it.
void normalise(std::vector<double>& row, const std::vector<float>& g, const std::vector<float>& b) {
  // The variance divides by the row length, and the small constant sits inside the root. A
  // constant row therefore has sq = 0 and inv ≈ 316, but its differences from the mean are zero
  // too, so the result is just b.
  double mean = 0, sq = 0;
  for (double v : row) mean += v;
  mean /= static_cast<double>(row.size());
  for (double v : row) sq += (v - mean) * (v - mean);
  const double inv = 1.0 / std::sqrt(sq / static_cast<double>(row.size()) + 0.00001);
  for (size_t i = 0; i < row.size(); ++i) row[i] = (row[i] - mean) * inv * g[i] + b[i];
}

// x [B, L, C] (normalised per position when given a norm) correlated with w [O, 7, C]:
// y[b, j, o] = Σ_k Σ_c w[o, k, c]·x[b, j − 3 + k, c], zero outside.
std::vector<double> correlate(const std::vector<double>& x, int64_t b, int64_t l, int64_t c,
                              const std::vector<float>& w, int64_t o) {
  std::vector<double> y(b * l * o, 0.0);
  for (int64_t n = 0; n < b; ++n)
    for (int64_t j = 0; j < l; ++j)
      for (int64_t k = 0; k < 7; ++k) {
        // Taps that reach outside the sequence are skipped, which equals zero padding. At j = 0
        // the taps k = 0, 1 and 2 fall away; with l = 1 only the centre tap k = 3 is left.
        const int64_t pos = j - 3 + k;
        if (pos < 0 || pos >= l) continue;
        for (int64_t q = 0; q < o; ++q) {
          double s = 0;
          for (int64_t ch = 0; ch < c; ++ch)
            s += w[(q * 7 + k) * c + ch] * x[(n * l + pos) * c + ch];
          y[(n * l + j) * o + q] += s;
        }
      }
  return y;
}

std::vector<double> widened(const Array& a) {
  const std::vector<float> v = a.values();
  return std::vector<double>(v.begin(), v.end());
}

// Used to make tolerances follow the size of the reference; an empty vector gives 0.
double maxAbs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Checks the pair of stages twice against the same reference: once through the public calls with
// half-precision storage, once by launching the kernels directly with 32-bit storage. The second
// separates mistakes in the transform from mere loss of precision.
TEST(WinogradKernels, InputAndOutputStagesEqualADirectCorrelation) {
  std::mt19937 rng(testSeed());
  const Kernels kernels;
  for (int64_t c : {4, 20, 64, 128}) {
    for (bool withNorm : {false, true}) {
      // The norm is tried only at the widths 64 and 128; a 20-channel input with a norm is
      // refused, as the entry checks below show.
      if (withNorm && c != 64 && c != 128) continue;
      // Lengths 1 to 40 meet every remainder modulo the tile of 6, from a single partial tile to
      // seven tiles.
      for (int64_t l = 1; l <= 40; ++l) {
        SCOPED_TRACE("C " + std::to_string(c) + " L " + std::to_string(l) +
                     (withNorm ? " with norm" : ""));
        const int64_t b = 2;
        const Array x = randomHalf({b, l, c}, rng);
        // Each output sums 7·c products, so weights shrunk by √(7·c) keep the outputs at a similar
        // size for every width, and one tolerance serves all.
        const Array w = randomHalf({c, 7, c}, rng, 1.0f / std::sqrt(7.0f * c));
        const Array bias = randomHalf({c}, rng, 0.1f);
        const Array res = randomHalf({b, l, c}, rng);
        // The gain lies around 1, between 0.8 and 1.2, so normalised rows keep their scale.
        const Array gain = ar::add(randomHalf({c}, rng, 0.2f), ar::full({}, 1.0f, Dtype::kFloat16));
        const Array shift = randomHalf({c}, rng, 0.2f);
        std::optional<Kernels::Norm> norm;
        if (withNorm) norm = Kernels::Norm{gain, shift};
        const Array u = ar::astype(Network::winogradWeight(w), Dtype::kFloat16);
        const Array v = kernels.winogradInput(x, norm);
        // Six outputs of a 7-tap filter take 6 + 7 − 1 = 12 transform points. Tiles of both
        // sequences share the second axis, and (l + 5) / 6 rounds up: l = 7 gives 2 tiles each, so
        // 4 in all.
        ASSERT_EQ(v.shape(), (ar::Shape{12, b * ((l + 5) / 6), c}));
        const Array y = kernels.winogradOutput(ar::matmul(v, u), bias, res);
        ASSERT_EQ(y.shape(), (ar::Shape{b, l, c}));
        // The same launches with 32-bit storage between the stages.
        const int64_t nt = (l + 5) / 6, total = b * nt * c / 4;
        auto count = [](int64_t n) { return Array({}, {static_cast<float>(n)}, Dtype::kUInt32); };
        const Array zero = ar::zeros({c}, Dtype::kFloat16);
        // The grid is rounded up to whole groups of 256, 20 threads becoming 256, while the count
        // operand carries the unrounded number. Without a norm, zeros fill the gain and shift
        // operands, since the kernel's operand list is fixed, and NORM is 0.
        const Array v32 = kernels.winogradInputKernel()(
            {x, norm ? gain : zero, norm ? shift : zero, count(total)},
            {{"C", c},
             {"L", l},
             {"NT", nt},
             {"B", b},
             {"TILE", 6},
             {"N", 12},
             {"NORM", norm ? 1 : 0}},
            (total + 255) / 256 * 256, 256, {{12, b * nt, c}}, {Dtype::kFloat32})[0];
        // The weight stays as winogradWeight returns it here, without the cast to half precision
        // used for u.
        const Array m32 = ar::matmul(v32, Network::winogradWeight(w));
        const Array y32 = kernels.winogradOutputKernel()(
            {m32, bias, res, count(total)},
            {{"C", c}, {"L", l}, {"NT", nt}, {"B", b}, {"TILE", 6}, {"N", 12}}, total, 256,
            {{b, l, c}}, {Dtype::kFloat32})[0];

        // The reference normalises whole rows first and correlates afterwards, the order the input
        // stage has to reproduce inside its tiles.
        std::vector<double> xs = widened(x);
        if (withNorm)
          for (int64_t r = 0; r < b * l; ++r) {
            std::vector<double> row(xs.begin() + r * c, xs.begin() + (r + 1) * c);
            normalise(row, gain.values(), shift.values());
            std::copy(row.begin(), row.end(), xs.begin() + r * c);
          }
        std::vector<double> want = correlate(xs, b, l, c, w.values(), c);
        const std::vector<float> bv = bias.values(), rv = res.values();
        // The residual is an array of its own here rather than x, so a stage that added its input
        // by mistake would be noticed.
        for (size_t i = 0; i < want.size(); ++i) want[i] += bv[i % c] + rv[i];
        // Exact up to 32-bit rounding; with half-precision storage of the transform-domain
        // values (weighted by coefficients up to 1.5^5 and 11!) within a few per cent.
        const std::vector<float> got = y.values(), got32 = y32.values();
        const double scale = std::max(1.0, maxAbs(want));
        for (size_t i = 0; i < want.size(); ++i) {
          ASSERT_NEAR(got32[i], want[i], 2e-4 * scale) << "element " << i;
          ASSERT_NEAR(got[i], want[i], 0.04 * scale) << "element " << i;
        }
      }
    }
  }
}

// Runs a whole feed-forward path: input stage, product, gate stage, product, output stage. The
// gate stage returns to the time domain, applies bias and gate and transforms again in one call,
// so the hidden signal is never visible and only the final output can be compared.
TEST(WinogradKernels, GateStageRebuildsTheGatedHiddenSignalBetweenTheProducts) {
  std::mt19937 rng(testSeed() + 1);
  const Kernels kernels;
  const int64_t c = 64, b = 3;
  for (int64_t h : {16, 64}) {
    // The lengths sit on both sides of a tile edge: 5, 6 and 7 around one tile, 36 as exactly six
    // tiles, and 40 as six and a partial one.
    for (int64_t l : {1, 5, 6, 7, 13, 36, 40}) {
      SCOPED_TRACE("H " + std::to_string(h) + " L " + std::to_string(l));
      const Array x = randomHalf({b, l, c}, rng);
      // Twice h outputs, because the gate uses up half of them: m1 has 2·h channels and v2 has h.
      const Array w1 = randomHalf({2 * h, 7, c}, rng, 1.0f / std::sqrt(7.0f * c));
      const Array b1 = randomHalf({2 * h}, rng, 0.1f);
      const Array w2 = randomHalf({c, 7, h}, rng, 1.0f / std::sqrt(7.0f * h));
      const Array b2 = randomHalf({c}, rng, 0.1f);
      const Array u1 = ar::astype(Network::winogradWeight(w1), Dtype::kFloat16);
      const Array u2 = ar::astype(Network::winogradWeight(w2), Dtype::kFloat16);
      const Array m1 = ar::matmul(kernels.winogradInput(x, std::nullopt), u1);
      const Array v2 = kernels.winogradGateInput(m1, b1, b, l);
      ASSERT_EQ(v2.shape(), (ar::Shape{12, b * ((l + 5) / 6), h}));
      const Array y = kernels.winogradOutput(ar::matmul(v2, u2), b2, x);

      std::vector<double> av = correlate(widened(x), b, l, c, w1.values(), 2 * h);
      const std::vector<float> b1v = b1.values(), b2v = b2.values(), xv = x.values();
      std::vector<double> hidden(b * l * h);
      for (int64_t r = 0; r < b * l; ++r)
        for (int64_t i = 0; i < h; ++i) {
          const double a = av[r * 2 * h + i] + b1v[i], u = av[r * 2 * h + h + i] + b1v[h + i];
          // The first h channels pass through a·sigmoid(a) and are multiplied by the second h
          // channels. With a = 0 the result is 0 whatever u is.
          hidden[r * h + i] = a / (1 + std::exp(-a)) * u;
        }
      std::vector<double> want = correlate(hidden, b, l, h, w2.values(), c);
      for (size_t i = 0; i < want.size(); ++i) want[i] += b2v[i % c] + xv[i];
      const std::vector<float> got = y.values();
      const double tolerance = 0.02 * std::max(1.0, maxAbs(want));
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << i;
    }
  }
}

// A row is the last axis whatever comes before it: the shape {2, 3, 5, 128} has 30 rows, and {128}
// is a single one.
TEST(LayerNormKernel, NormalisesEveryRowOfAnyRank) {
  std::mt19937 rng(testSeed() + 2);
  const Kernels kernels;
  for (const ar::Shape& shape : {ar::Shape{3, 64}, ar::Shape{2, 3, 5, 128}, ar::Shape{128}}) {
    const int64_t c = shape.back();
    const Array x = randomHalf(shape, rng, 4.0f), g = randomHalf({c}, rng),
                b = randomHalf({c}, rng);
    const Array y = kernels.layerNorm(x, g, b);
    ASSERT_EQ(y.shape(), shape);
    EXPECT_EQ(y.dtype(), Dtype::kFloat16);
    const std::vector<float> got = y.values();
    std::vector<double> xs = widened(x);
    for (int64_t r = 0; r < x.size() / c; ++r) {
      std::vector<double> row(xs.begin() + r * c, xs.begin() + (r + 1) * c);
      normalise(row, g.values(), b.values());
      // The tolerance grows with the expected value, as half-precision rounding does, and the
      // added 1 keeps it usable near zero.
      for (int64_t i = 0; i < c; ++i)
        ASSERT_NEAR(got[r * c + i], row[i], 0.01 * (1 + std::abs(row[i])));
    }
  }
}

// Naive float64 softmax attention of one head: queries and keys rotated by the rotary rule when
// asked, scores as base-2 logits, key j taking part for query i when j < lk and within the band.
struct Head {
  // q holds one row per query, while k and v hold one row per key, so their lengths may differ.
  std::vector<double> q, k, v;  // rows of d
};

// Turns each pair of neighbouring channels by an angle proportional to the row number, so d has to
// be even. With d = 16, row r turns by r radians in channels 0 and 1, and by r/100 in channels 8
// and 9.
std::vector<double> rotated(std::vector<double> rows, int64_t d) {
  for (size_t r = 0; r < rows.size() / d; ++r)
    for (int64_t c = 0; c < d; c += 2) {
      const double angle = static_cast<double>(r) * std::pow(10000.0, -static_cast<double>(c) / d);
      const double x = rows[r * d + c], y = rows[r * d + c + 1];
      rows[r * d + c] = x * std::cos(angle) - y * std::sin(angle);
      rows[r * d + c + 1] = x * std::sin(angle) + y * std::cos(angle);
    }
  return rows;
}

std::vector<double> naiveAttention(const Head& head, int64_t lq, int64_t lk, int64_t d,
                                   int64_t band, bool rope) {
  const std::vector<double> q = rope ? rotated(head.q, d) : head.q;
  const std::vector<double> k = rope ? rotated(head.k, d) : head.k;
  std::vector<double> o(lq * d, 0.0);
  for (int64_t i = 0; i < lq; ++i) {
    std::vector<double> s;
    std::vector<int64_t> keys;
    for (int64_t j = 0; j < lk; ++j) {
      // The band is half open: with band 100, query 150 sees keys 50 to 249, but not key 250 if
      // there were one. A band of 0 means no limit.
      if (band > 0 && (j < i - band || j >= i + band)) continue;
      double dot = 0;
      for (int64_t c = 0; c < d; ++c) dot += q[i * d + c] * k[j * d + c];
      s.push_back(dot);
      keys.push_back(j);
    }
    // A query without keys keeps its zero row; going on would take the maximum of an empty range.
    if (s.empty()) continue;
    // Subtracting the largest score makes the largest power exactly 1, which prevents overflow and
    // leaves the ratios unchanged.
    const double m = *std::max_element(s.begin(), s.end());
    double sum = 0;
    // Replaces each score by its power and adds it up in the same step; the division by the sum
    // follows below.
    for (double& x : s) sum += (x = std::exp2(x - m));
    for (size_t n = 0; n < s.size(); ++n)
      for (int64_t c = 0; c < d; ++c) o[i * d + c] += s[n] / sum * head.v[keys[n] * d + c];
  }
  return o;
}

// Describes where the rows of each operand lie, counted in elements, so one kernel can read packed
// projections, separate arrays or views of one array without copying.
struct Geometry {
  int64_t lq, lk, heads;
  int64_t op[4][4];  // offset, batch stride, head stride, row stride of q, k, v, o
};

// Packs the geometry in the order the kernel takes it: 3 sizes and 4 · 4 operand numbers make 19.
// Going through float loses nothing here, as the strides in use stay far below 2^24.
Array geoArray(const Geometry& g) {
  std::vector<float> v{static_cast<float>(g.lq), static_cast<float>(g.lk),
                       static_cast<float>(g.heads)};
  for (const auto& op : g.op)
    for (int64_t x : op) v.push_back(static_cast<float>(x));
  return Array({19}, std::move(v), Dtype::kUInt32);
}

// Copies one head of one batch out of an operand into packed rows. For keys inside a joint array
// with d = 16 and e = 64, head 2 and row 1 of batch 0 begin at 64 + 2 · 16 + 1 · 192 = 288.
std::vector<double> gather(const std::vector<float>& a, const int64_t* op, int64_t b, int64_t h,
                           int64_t rows, int64_t d) {
  std::vector<double> out(rows * d);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < d; ++c)
      out[r * d + c] = a[op[0] + b * op[1] + h * op[2] + r * op[3] + c];
  return out;
}

// Launches the attention kernel as the layers do and compares every (batch, head) with the naive
// attention.
void checkAttention(const Kernels& kernels, const Array& q, const Array& kv, const Geometry& g,
                    int64_t batches, int64_t d, int64_t band, bool rope, int64_t slabs,
                    int64_t threads, const ar::Shape& outShape) {
  // One threadgroup answers a block of query rows: 8 per 32 threads per slab. That is 128 rows for
  // 256 threads and 2 slabs, and 96 for 128 threads and 3 slabs. The block count rounds up, so 150
  // queries take 2 blocks either way.
  const int64_t rows = 8 * (threads / 32) * slabs, blocks = (g.lq + rows - 1) / rows;
  const std::vector<Array> out = kernels.attentionKernel()(
      {q, kv, kv, geoArray(g)},
      {{"D", d}, {"BAND", band}, {"ROPE", rope ? 1 : 0}, {"SLABS", slabs}, {"TG", threads}},
      batches * g.heads * blocks * threads, threads, {outShape}, {Dtype::kFloat16});
  ASSERT_EQ(out.size(), 1u);
  // Checked before values are read, so a failed launch is reported as such and not as wrong
  // numbers.
  ASSERT_FALSE(out[0].isPoisoned());
  const std::vector<float> qv = q.values(), kvv = kv.values(), ov = out[0].values();
  for (int64_t b = 0; b < batches; ++b)
    for (int64_t h = 0; h < g.heads; ++h) {
      // Keys and values come from the same array kv and differ only in their offsets.
      Head head{gather(qv, g.op[0], b, h, g.lq, d), gather(kvv, g.op[1], b, h, g.lk, d),
                gather(kvv, g.op[2], b, h, g.lk, d)};
      const std::vector<double> want = naiveAttention(head, g.lq, g.lk, d, band, rope);
      const std::vector<double> got = gather(ov, g.op[3], b, h, g.lq, d);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 0.01 + 0.01 * std::abs(want[i]))
            << "batch " << b << " head " << h << " row " << i / d;
    }
}

// Covers the case where everything is in play: joint storage, band and rotary positions. With 1 or
// 7 rows the band excludes nothing; with 250 rows it cuts off keys at either end and the queries
// span 3 blocks of 96.
TEST(AttentionKernel, AlongTimeWithBandAndRotaryPositionsMatchesNaiveAttention) {
  std::mt19937 rng(testSeed() + 3);
  const Kernels kernels;
  // 250 rows: query 0 sees keys 0 … 99, query 150 keys 50 … 249, query 249 keys 149 … 249.
  for (int64_t d : {16, 32}) {
    for (int64_t l : {1, 7, 250}) {
      SCOPED_TRACE("D " + std::to_string(d) + " L " + std::to_string(l));
      const int64_t e = 4 * d, n = 2;
      const Array qkv = randomHalf({n, l, 3 * e}, rng, 1.5f);
      // Each row of qkv holds e queries, e keys and e values, which gives the offsets 0, e and 2·e
      // with a common row stride of 3·e. The output has rows of e only.
      const Geometry g{l,
                       l,
                       4,
                       {{0, l * 3 * e, d, 3 * e},
                        {e, l * 3 * e, d, 3 * e},
                        {2 * e, l * 3 * e, d, 3 * e},
                        {0, l * e, d, e}}};
      // q, k and v are views of one array.
      const int64_t rows = 96, blocks = (l + rows - 1) / rows;
      const std::vector<Array> out = kernels.attentionKernel()(
          {qkv, qkv, qkv, geoArray(g)},
          {{"D", d}, {"BAND", 100}, {"ROPE", 1}, {"SLABS", 3}, {"TG", 128}}, n * 4 * blocks * 128,
          128, {{n, l, e}}, {Dtype::kFloat16});
      ASSERT_EQ(out.size(), 1u);
      const std::vector<float> qv = qkv.values(), ov = out[0].values();
      for (int64_t b = 0; b < n; ++b)
        for (int64_t h = 0; h < 4; ++h) {
          Head head{gather(qv, g.op[0], b, h, l, d), gather(qv, g.op[1], b, h, l, d),
                    gather(qv, g.op[2], b, h, l, d)};
          const std::vector<double> want = naiveAttention(head, l, l, d, 100, true);
          const std::vector<double> got = gather(ov, g.op[3], b, h, l, d);
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 0.01 + 0.01 * std::abs(want[i]))
                << "batch " << b << " head " << h << " row " << i / d;
        }
    }
  }
}

// Here keys are fewer than queries, 20 against 150 or 37, and are laid out differently from them,
// so a mix-up of the two sets of strides would show.
TEST(AttentionKernel, ProjectedAndCrossGeometriesMatchNaiveAttention) {
  std::mt19937 rng(testSeed() + 4);
  const Kernels kernels;
  for (int64_t d : {16, 32}) {
    const int64_t e = 4 * d, n = 3, l = 150, r = 20;
    // The group shape depends on the head width: 128 query rows per group at width 16, and 96 at
    // width 32.
    const auto [slabs, threads] =
        d == 16 ? std::pair<int64_t, int64_t>{2, 256} : std::pair<int64_t, int64_t>{3, 128};
    // Along frequency: queries from qkv, keys and values from the projection [4, R, N·2D].
    const Array qkv = randomHalf({n, l, 3 * e}, rng, 1.5f);
    const Array p = randomHalf({4, r, n * 2 * d}, rng, 1.5f);
    // In p the head is the first axis, the projected row the second, and the batches lie side by
    // side in the third, each with d key and d value channels. Hence the batch stride 2·d is the
    // small one and the head stride is the large one.
    const Geometry along{l,
                         r,
                         4,
                         {{0, l * 3 * e, d, 3 * e},
                          {0, 2 * d, r * n * 2 * d, n * 2 * d},
                          {d, 2 * d, r * n * 2 * d, n * 2 * d},
                          {0, l * e, d, e}}};
    checkAttention(kernels, qkv, p, along, n, d, 0, false, slabs, threads, {n, l, e});
    // Cross-attention: the rows above the encoded band as plain [n, F − Fe, E] queries.
    const int64_t above = 37;
    const Array q = randomHalf({n, above, e}, rng, 1.5f);
    // Only the query and output entries change, to packed rows of e; the keys and values are read
    // exactly as before.
    const Geometry cross{above,
                         r,
                         4,
                         {{0, above * e, d, e},
                          {0, 2 * d, r * n * 2 * d, n * 2 * d},
                          {d, 2 * d, r * n * 2 * d, n * 2 * d},
                          {0, above * e, d, e}}};
    checkAttention(kernels, q, p, cross, n, d, 0, false, slabs, threads, {n, above, e});
  }
}

// Fixes how a launch appears in the record of products: one product for the scores, one for the
// weighted values, both counting only keys inside the band. The numerical output is not looked at.
TEST(AttentionKernel, CountsAsItsTwoProductsOverTheKeysEachQuerySees) {
  std::mt19937 rng(testSeed() + 9);
  const Kernels kernels;
  const int64_t d = 16, e = 64, n = 2, l = 250;
  const Array qkv = randomHalf({n, l, 3 * e}, rng);
  const Geometry g{l,
                   l,
                   4,
                   {{0, l * 3 * e, d, 3 * e},
                    {e, l * 3 * e, d, 3 * e},
                    {2 * e, l * 3 * e, d, 3 * e},
                    {0, l * e, d, e}}};
  ar::startRecordingProducts();
  kernels.attentionKernel()({qkv, qkv, qkv, geoArray(g)},
                            {{"D", d}, {"BAND", 100}, {"ROPE", 1}, {"SLABS", 3}, {"TG", 128}},
                            n * 4 * 3 * 128, 128, {{n, l, e}}, {Dtype::kFloat16});
  const ar::ProductRecord record = ar::stopRecordingProducts();
  ASSERT_EQ(record.shapes.size(), 2u);
  // Queries 0 … 249 see min(250, i + 100) − max(0, i − 100) keys: 40000 in all, 160 each.
  EXPECT_EQ(record.shapes[0].batches, n * 4);
  // The score product is l × d by d × 160; the value product is l × 160 by 160 × d, so n and k
  // change places.
  EXPECT_EQ(record.shapes[0].m, l);
  EXPECT_EQ(record.shapes[0].n, 160);
  EXPECT_EQ(record.shapes[0].k, d);
  EXPECT_EQ(record.shapes[1].n, d);
  EXPECT_EQ(record.shapes[1].k, 160);
  // Two operations per multiply-add and two products: 4 · 2 · 4 · 250 · 160 · 16 = 20,480,000.
  EXPECT_DOUBLE_EQ(record.flops, 2 * 2.0 * n * 4 * l * 160 * d);
}

// With lk = 0 a softmax would divide zero by zero. The comparison is exact, so a NaN fails as
// well, and zeros are also what the naive reference gives for a query without keys.
TEST(AttentionKernel, WithoutKeysEveryRowIsZero) {
  std::mt19937 rng(testSeed() + 5);
  const Kernels kernels;
  const int64_t d = 16, e = 64, n = 2, l = 10;
  const Array qkv = randomHalf({n, l, 3 * e}, rng);
  const Geometry g{l,
                   0,
                   4,
                   {{0, l * 3 * e, d, 3 * e},
                    {e, l * 3 * e, d, 3 * e},
                    {2 * e, l * 3 * e, d, 3 * e},
                    {0, l * e, d, e}}};
  const std::vector<Array> out = kernels.attentionKernel()(
      {qkv, qkv, qkv, geoArray(g)}, {{"D", d}, {"BAND", 0}, {"ROPE", 0}, {"SLABS", 2}, {"TG", 256}},
      n * 4 * 256, 256, {{n, l, e}}, {Dtype::kFloat16});
  ASSERT_EQ(out.size(), 1u);
  for (float v : out[0].values()) ASSERT_EQ(v, 0.0f);
}

// A launch that does not fit returns a poisoned array instead of throwing; the error appears at
// the next check and has to name the kernel.
TEST(AttentionKernel, LaunchParametersThatDoNotFitAreFailuresOfTheCall) {
  std::mt19937 rng(testSeed() + 6);
  const Kernels kernels;
  const int64_t d = 16, e = 64, n = 1, l = 10;
  const Array qkv = randomHalf({n, l, 3 * e}, rng);
  const Geometry g{l,
                   l,
                   4,
                   {{0, l * 3 * e, d, 3 * e},
                    {e, l * 3 * e, d, 3 * e},
                    {2 * e, l * 3 * e, d, 3 * e},
                    {0, l * e, d, e}}};
  // Each case spoils one parameter of a launch that otherwise fits: 10 queries need one block per
  // head, so the proper grid is 4 · 256 threads.
  struct Case {
    const char* what;
    int64_t slabs, threads, grid, rowStride;
  };
  const Case cases[] = {
      {"a grid that is not whole threadgroups", 2, 256, 4 * 256 + 32, 3 * e},
      {"threads not whole SIMD groups", 2, 200, 4 * 200, 3 * e},
      {"no slabs", 0, 256, 4 * 256, 3 * e},
      {"a geometry reaching past the operand", 2, 256, 4 * 256, 4 * e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Geometry bad = g;
    // Only the key row stride is replaced, and only the last case changes it. With 4·e = 256 the
    // last key element of head 3 is 64 + 48 + 9 · 256 + 15 = 2431, while the operand has 1920.
    bad.op[1][3] = c.rowStride;
    const SpeechModelError failure = [&] {
      // The check runs inside the same recording as the launch, so the error it finds is the one
      // this call reported.
      return ReportedMLXError::recording([&]() -> SpeechModelError {
        const std::vector<Array> out = kernels.attentionKernel()(
            {qkv, qkv, qkv, geoArray(bad)},
            {{"D", d}, {"BAND", 0}, {"ROPE", 0}, {"SLABS", c.slabs}, {"TG", c.threads}}, c.grid,
            c.threads, {{n, l, e}}, {Dtype::kFloat16});
        EXPECT_TRUE(out.at(0).isPoisoned());
        try {
          ReportedMLXError::check();
        } catch (const SpeechModelError& error) {
          return error;
        }
        // Reached only if check did not throw.
        return SpeechModelError::noGPU();
      });
    }();
    EXPECT_EQ(failure.kind(), SpeechModelError::Case::mlx);
    EXPECT_NE(failure.rendered().find("tfr_attn"), std::string::npos) << failure.rendered();
  }
}

// Each kernel's result on the vector loops and on the plain ones, which must agree value for
// value: widths in whole vectors and with a tail, sequences shorter and longer than a tile, both
// head widths and a band wider and narrower than a query block.
TEST(KernelLoops, VectorLoopsGiveThePlainLoopsValues) {
  std::mt19937 rng(testSeed() + 7);
  const Kernels kernels;
  // Runs the same call on both kinds of loop and compares exactly, without tolerance. results[0]
  // comes from the vector loops and results[1] from the plain ones.
  auto onBoth = [](const auto& run) {
    std::vector<std::vector<float>> results;
    for (bool plain : {false, true}) {
      ar::usePlainLoopsForTesting(plain);
      results.push_back(run());
    }
    // Restored before the assertions, because a failing one leaves the lambda at once and the
    // switch would stay on for later tests.
    ar::usePlainLoopsForTesting(false);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
      // NaN is unequal to itself, so it needs its own branch. A NaN from the vector loops alone
      // still fails, at the comparison below.
      if (std::isnan(results[1][i])) {
        EXPECT_TRUE(std::isnan(results[0][i])) << i;
        continue;
      }
      ASSERT_EQ(results[0][i], results[1][i]) << "element " << i;
    }
  };
  for (int64_t c : {int64_t{20}, int64_t{64}, int64_t{128}}) {
    for (int64_t l : {int64_t{5}, int64_t{40}}) {
      SCOPED_TRACE("C " + std::to_string(c) + " L " + std::to_string(l));
      // The narrow case uses 12 hidden channels and no norm, as 20 channels are not accepted with
      // one.
      const int64_t b = 2, h = c == 20 ? 12 : c;
      const Array x = randomHalf({b, l, c}, rng, 2.0f);
      const Array gain = randomHalf({c}, rng), shift = randomHalf({c}, rng);
      const std::optional<Kernels::Norm> norm =
          c == 20 ? std::nullopt : std::optional<Kernels::Norm>(Kernels::Norm{gain, shift});
      const Array w1 = randomHalf({2 * h, 7, c}, rng, 1.0f / std::sqrt(7.0f * c));
      const Array w2 = randomHalf({c, 7, h}, rng, 1.0f / std::sqrt(7.0f * h));
      const Array b1 = randomHalf({2 * h}, rng, 0.5f), b2 = randomHalf({c}, rng, 0.5f);
      const Array u1 = ar::astype(Network::winogradWeight(w1), Dtype::kFloat16);
      const Array u2 = ar::astype(Network::winogradWeight(w2), Dtype::kFloat16);
      onBoth([&] { return kernels.winogradInput(x, norm).values(); });
      // Recomputed outside onBoth so that each stage gets one fixed input for both runs, and a
      // difference points to that stage alone.
      const Array m1 = ar::matmul(kernels.winogradInput(x, norm), u1);
      onBoth([&] { return kernels.winogradGateInput(m1, b1, b, l).values(); });
      const Array m2 = ar::matmul(kernels.winogradGateInput(m1, b1, b, l), u2);
      onBoth([&] { return kernels.winogradOutput(m2, b2, x).values(); });
      if (c != 20) onBoth([&] { return kernels.layerNorm(x, gain, shift).values(); });
    }
  }
  for (int64_t d : {8, 16, 32, 48}) {
    for (int64_t band : {0, 20, 100}) {
      SCOPED_TRACE("D " + std::to_string(d) + " band " + std::to_string(band));
      const int64_t e = 4 * d, n = 2, l = 150;
      const Array qkv = randomHalf({n, l, 3 * e}, rng, 3.0f);
      const Geometry g{l,
                       l,
                       4,
                       {{0, l * 3 * e, d, 3 * e},
                        {e, l * 3 * e, d, 3 * e},
                        {2 * e, l * 3 * e, d, 3 * e},
                        {0, l * e, d, e}}};
      // With 128 threads and 3 slabs a block is 96 rows, so 150 queries need the factor 2 in the
      // grid. The band of 20 is narrower than a block and the band of 100 wider; rotary positions
      // are switched on with the band.
      onBoth([&] {
        return kernels
            .attentionKernel()(
                {qkv, qkv, qkv, geoArray(g)},
                {{"D", d}, {"BAND", band}, {"ROPE", band ? 1 : 0}, {"SLABS", 3}, {"TG", 128}},
                n * 4 * 2 * 128, 128, {{n, l, e}}, {Dtype::kFloat16})[0]
            .values();
      });
    }
  }
}

// Unlike the launch failures above, these are thrown by the call itself. The text of each case
// serves both as the trace and as the expected message.
TEST(KernelEntryChecks, EveryShapeCheckHasItsMessage) {
  const Kernels kernels;
  std::mt19937 rng(testSeed() + 7);
  const Array x64 = randomHalf({2, 7, 64}, rng), x20 = randomHalf({2, 7, 20}, rng);
  const Array g64 = randomHalf({64}, rng), g20 = randomHalf({20}, rng);
  const Array m = randomHalf({12, 4, 64}, rng);  // 2 sequences of 7: 2 tiles each
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"layer norm input", [&] { kernels.layerNorm(ar::astype(x64, Dtype::kFloat32), g64, g64); }},
      {"layer norm input", [&] { kernels.layerNorm(x20, g20, g20); }},
      {"layer norm input",
       [&] { kernels.layerNorm(ar::full({}, 1.0f, Dtype::kFloat16), g64, g64); }},
      {"Winograd input",
       [&] {
         kernels.winogradInput(ar::reshape(x64, {14, 64}), std::nullopt);
       }},
      {"Winograd input",
       [&] { kernels.winogradInput(ar::astype(x64, Dtype::kFloat32), std::nullopt); }},
      {"Winograd input",
       [&] {
         // 18 channels are not a multiple of the four that one thread handles.
         kernels.winogradInput(randomHalf({2, 7, 18}, rng), std::nullopt);
       }},
      {"Winograd input",
       [&] {
         kernels.winogradInput(x20, Kernels::Norm{g20, g20});
       }},
      {"Winograd gate input", [&] { kernels.winogradGateInput(m, g64, 3, 7); }},
      {"Winograd gate input",
       [&] {
         // The same values as m, but with rank 2 where the stages pass rank 3.
         kernels.winogradGateInput(ar::reshape(m, {48, 64}), g64, 2, 7);
       }},
      {"Winograd gate input",
       [&] {
         kernels.winogradGateInput(randomHalf({12, 4, 36}, rng), g64, 2, 7);
       }},
      {"Winograd residual",
       [&] {
         kernels.winogradOutput(m, g64, ar::reshape(x64, {14, 64}));
       }},
      {"Winograd output",
       [&] {
         // Sequences of 13 need 3 tiles each, 6 in all, while m holds 4.
         kernels.winogradOutput(m, g64, randomHalf({2, 13, 64}, rng));
       }},
      {"Winograd output",
       [&] {
         kernels.winogradOutput(randomHalf({12, 4, 18}, rng), g64, randomHalf({2, 7, 18}, rng));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::unexpectedShape(c.what));
    }
  }
  // Accepted: a 20-channel input transform without a norm.
  EXPECT_EQ(kernels.winogradInput(x20, std::nullopt).shape(), (ar::Shape{12, 4, 20}));
}

// The inputs are the right shape for every stage, so the calls get past the entry checks and fail
// only because the launch yields nothing.
TEST(KernelEntryChecks, ALaunchWithoutOutputIsKernelOutput) {
  const Kernels kernels;
  std::mt19937 rng(testSeed() + 8);
  const Array x = randomHalf({2, 7, 64}, rng), g = randomHalf({64}, rng);
  ar::CustomKernel::failLaunchesForTesting(true);
  const std::function<void()> calls[] = {
      [&] { kernels.layerNorm(x, g, g); },
      [&] { kernels.winogradInput(x, std::nullopt); },
      [&] {
        kernels.winogradGateInput(randomHalf({12, 4, 64}, rng), g, 2, 7);
      },
      [&] {
        kernels.winogradOutput(randomHalf({12, 4, 64}, rng), g, x);
      },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::unexpectedShape("kernel output"));
    }
  }
  // The switch outlives this test, so it has to be turned off; ADD_FAILURE and EXPECT_EQ do not
  // leave the test early, so this line is still reached after they fail.
  ar::CustomKernel::failLaunchesForTesting(false);
}

// Compares the complete list, so adding, renaming or reordering a kernel means updating it here.
TEST(KernelLibrary, HoldsTheFiveKernelsInOrder) {
  EXPECT_EQ(ar::CustomKernel::libraryKernels(),
            (std::vector<std::string>{"tfr_layer_norm", "tfr_winograd_in", "tfr_winograd_glu_in",
                                      "tfr_winograd_out_res", "tfr_attn"}));
}

}  // namespace
}  // namespace vocalith::tfrestormer
