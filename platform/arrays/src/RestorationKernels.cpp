// The restoration network's five kernels (attention in AttentionKernel.cpp): float16 storage,
// 32-bit float arithmetic, each launch shared out to the workers by tiles or rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AttentionKernel.h"
#include "KernelLibrary.h"
#include "Storage.h"
#include "VectorLoops.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays::detail {

namespace {

// A tile yields 6 output positions from 12 transform points; 12 = 6 + 7 − 1, the size a Winograd
// scheme needs for a seven-tap filter, hence the reach of 3 positions to either side of a tile.
constexpr int64_t kTile = 6, kPoints = 12;

const float* in(const KernelLaunch& l, size_t i) {
  return l.inputs[i].data() + l.inputs[i].offset();
}

int64_t count(const KernelLaunch& l, size_t i) {
  const float v = l.inputs[i].size() == 1 ? l.inputs[i].at(0) : -1.0f;
  return v >= 0 && std::floor(v) == v ? static_cast<int64_t>(v) : -1;
}

// An empty shape gives 1, the empty product; a zero dimension gives 0.
int64_t elements(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

// Makes the launch's only output, float16, of the shape the caller names.
std::vector<Array> output(const KernelLaunch& l, std::shared_ptr<float> storage) {
  return {Array::adopt(l.outputShapes[0], std::move(storage), l.outputDtypes[0], true)};
}

// Rounds in place and leaves the buffer an array of 32-bit floats, so later arithmetic needs no
// conversion.
void toHalf(float* v, int64_t n, bool half) {
  if (half) roundToFloat16(v, n);
}

// The sum of n values in the order the vector loops add them: eight running lanes (lane i takes
// values i, i + 8, ...), the lanes joined as i + 4, then i + 2, then i + 1, then the last n % 8
// values in turn.
inline float laneSum(const float* v, int64_t n) {
  // Float addition is not associative, so this order has to stay in step with joinLanes for the
  // plain and AVX2 paths to add alike. With n = 19, values 0 to 15 go through the lanes and 16 to
  // 18 are added singly.
  float lanes[8] = {};
  const int64_t whole = n / 8 * 8;
  for (int64_t i = 0; i < whole; i += 8)
    for (int l = 0; l < 8; ++l) lanes[l] += v[i + l];
  float h[4];
  for (int l = 0; l < 4; ++l) h[l] = lanes[l] + lanes[l + 4];
  float sum = (h[0] + h[2]) + (h[1] + h[3]);
  for (int64_t i = whole; i < n; ++i) sum += v[i];
  return sum;
}

// Normalises a row of c channels in place: (v − mean)·(1/√(var + 0.00001))·g + b.
void normaliseRowPlain(float* v, int64_t c, const float* g, const float* b) {
  // Divides by c, so c must be positive; both callers admit normalisation for 64 or 128 channels
  // alone.
  const float mean = laneSum(v, c) / static_cast<float>(c);
  for (int64_t i = 0; i < c; ++i) v[i] -= mean;
  // The squares are taken after centring, so their sum over c is the variance. They are added in
  // the same lane order as laneSum.
  float sq[8] = {};
  const int64_t whole = c / 8 * 8;
  for (int64_t i = 0; i < whole; i += 8)
    for (int l = 0; l < 8; ++l) sq[l] += v[i + l] * v[i + l];
  float h[4];
  for (int l = 0; l < 4; ++l) h[l] = sq[l] + sq[l + 4];
  float total = (h[0] + h[2]) + (h[1] + h[3]);
  for (int64_t i = whole; i < c; ++i) total += v[i] * v[i];
  // The small constant keeps the inverse finite when a row is constant: a row of all 5s centres to
  // zeros, inv is about 316, and the result is exactly b.
  const float inv = 1.0f / std::sqrt(total / static_cast<float>(c) + 0.00001f);
  for (int64_t i = 0; i < c; ++i) v[i] = v[i] * inv * g[i] + b[i];
}

// Adds lanes i and i + 4, then i and i + 2, then the last pair, which is the join laneSum spells
// out in scalar code. Changing one means changing the other.
__attribute__((target("avx2"))) inline float joinLanes(__m256 lanes) {
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
}

// The same on eight lanes.
__attribute__((target("avx2"))) void normaliseRowAvx2(float* v, int64_t c, const float* g,
                                                      const float* b) {
  const int64_t whole = c / 8 * 8;
  __m256 lanes = _mm256_setzero_ps();
  for (int64_t i = 0; i < whole; i += 8) lanes = _mm256_add_ps(lanes, _mm256_loadu_ps(v + i));
  float sum = joinLanes(lanes);
  for (int64_t i = whole; i < c; ++i) sum += v[i];
  const float mean = sum / static_cast<float>(c);
  const __m256 mu = _mm256_set1_ps(mean);
  __m256 sq = _mm256_setzero_ps();
  // Centring and squaring share one pass here. Each lane still receives its squares in the plain
  // version's order, so merging the two loops does not alter the sum.
  for (int64_t i = 0; i < whole; i += 8) {
    const __m256 x = _mm256_sub_ps(_mm256_loadu_ps(v + i), mu);
    _mm256_storeu_ps(v + i, x);
    sq = _mm256_add_ps(sq, _mm256_mul_ps(x, x));
  }
  float total = joinLanes(sq);
  for (int64_t i = whole; i < c; ++i) {
    v[i] -= mean;
    total += v[i] * v[i];
  }
  const float inv = 1.0f / std::sqrt(total / static_cast<float>(c) + 0.00001f);
  const __m256 scale = _mm256_set1_ps(inv);
  // Multiplies by scale, then by g, then adds b, in the order of the scalar expression, so that
  // the rounding steps correspond.
  for (int64_t i = 0; i < whole; i += 8)
    _mm256_storeu_ps(v + i,
                     _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i), scale),
                                                 _mm256_loadu_ps(g + i)),
                                   _mm256_loadu_ps(b + i)));
  for (int64_t i = whole; i < c; ++i) v[i] = v[i] * inv * g[i] + b[i];
}

// The choice is made at run time because the AVX2 body would be an illegal instruction on a
// processor without it. Both bodies take the same arguments and must stay interchangeable.
void normaliseRow(float* v, int64_t c, const float* g, const float* b) {
  (useAvx2Loops() ? normaliseRowAvx2 : normaliseRowPlain)(v, c, g, b);
}

// A Winograd transform of c channels: out_p = Σ_k table[12·p + k]·in_k for p < outputs, over the
// twelve points k in order and without the zero entries of the table (a row of zeros gives
// zero); in_k lies at in + k·inStride and out_p at out + p·outStride. Rounded to float16 when
// `half`.
void transformPlain(const float* table, int64_t outputs, const float* in, int64_t inStride,
                    float* out, int64_t outStride, int64_t c, bool half) {
  for (int64_t p = 0; p < outputs; ++p) {
    // The output must not overlap the inputs: all twelve input rows are read again for each
    // output, so an in-place transform would read rows it had already overwritten.
    float* __restrict o = out + p * outStride;
    const float* t = table + p * kPoints;
    bool first = true;
    for (int k = 0; k < kPoints; ++k) {
      // Besides saving work, skipping a zero entry keeps an infinity or NaN in that input out of
      // the output, since 0 times infinity is NaN.
      if (t[k] == 0.0f) continue;
      const float* __restrict row = in + k * inStride;
      // The first nonzero term overwrites the output row, so the caller need not clear it
      // beforehand.
      if (first) {
        for (int64_t i = 0; i < c; ++i) o[i] = t[k] * row[i];
        first = false;
      } else {
        for (int64_t i = 0; i < c; ++i) o[i] += t[k] * row[i];
      }
    }
    // With no nonzero entry nothing has been written yet, and the row would otherwise keep its old
    // contents.
    if (first) std::fill(o, o + c, 0.0f);
    // Rounding waits until all terms are added, so an output is rounded to float16 once and not
    // after each term.
    toHalf(o, c, half);
  }
}

// The same eight channels at a time, the twelve inputs held in registers for every output; the
// last c % 8 channels by the plain loop.
__attribute__((target("avx2,f16c"))) void transformAvx2(const float* table, int64_t outputs,
                                                        const float* in, int64_t inStride,
                                                        float* out, int64_t outStride, int64_t c,
                                                        bool half) {
  int64_t i = 0;
  for (; i + 8 <= c; i += 8) {
    __m256 x[kPoints];
    // Twelve rows are loaded once per block of eight channels and reused for all outputs, where
    // the plain loop goes back to memory for each output.
    for (int k = 0; k < kPoints; ++k) x[k] = _mm256_loadu_ps(in + k * inStride + i);
    for (int64_t p = 0; p < outputs; ++p) {
      const float* t = table + p * kPoints;
      // The zero start also serves as the result for a table row made up of zeros.
      __m256 acc = _mm256_setzero_ps();
      bool first = true;
      for (int k = 0; k < kPoints; ++k) {
        if (t[k] == 0.0f) continue;
        const __m256 term = _mm256_mul_ps(_mm256_set1_ps(t[k]), x[k]);
        acc = first ? term : _mm256_add_ps(acc, term);
        first = false;
      }
      if (half) acc = roundToFloat16x8(acc);
      _mm256_storeu_ps(out + p * outStride + i, acc);
    }
  }
  // The pointers move on by i but the strides stay those of the full rows. For c = 20 the vector
  // loop covers channels 0 to 15 and this call the last 4.
  if (i < c) transformPlain(table, outputs, in + i, inStride, out + i, outStride, c - i, half);
}

void transform(const float* table, int64_t outputs, const float* in, int64_t inStride, float* out,
               int64_t outStride, int64_t c, bool half) {
  (useAvx2Loops() ? transformAvx2 : transformPlain)(table, outputs, in, inStride, out, outStride, c,
                                                    half);
}

// rows·c values o += bias + r (bias per channel, r row by row), rounded to float16 when `half`.
void addBiasAndResidualPlain(float* o, const float* bias, const float* r, int64_t rows, int64_t c,
                             bool half) {
  for (int64_t j = 0; j < rows; ++j) {
    float* __restrict row = o + j * c;
    const float* __restrict in = r + j * c;
    // Bias and residual are added to each other first and then to the output; the AVX2 version
    // keeps this grouping so that both round alike.
    for (int64_t i = 0; i < c; ++i) row[i] += bias[i] + in[i];
    toHalf(row, c, half);
  }
}

__attribute__((target("avx2,f16c"))) void addBiasAndResidualAvx2(float* o, const float* bias,
                                                                 const float* r, int64_t rows,
                                                                 int64_t c, bool half) {
  const int64_t whole = c / 8 * 8;
  for (int64_t j = 0; j < rows; ++j) {
    float* row = o + j * c;
    const float* in = r + j * c;
    for (int64_t i = 0; i < whole; i += 8) {
      __m256 y = _mm256_add_ps(_mm256_loadu_ps(row + i),
                               _mm256_add_ps(_mm256_loadu_ps(bias + i), _mm256_loadu_ps(in + i)));
      if (half) y = roundToFloat16x8(y);
      _mm256_storeu_ps(row + i, y);
    }
    // The tail goes one row at a time because the plain version steps between rows by its own c,
    // which here is the tail's width and not the full row's.
    if (whole < c)
      addBiasAndResidualPlain(row + whole, bias + whole, in + whole, 1, c - whole, half);
  }
}

void addBiasAndResidual(float* o, const float* bias, const float* r, int64_t rows, int64_t c,
                        bool half) {
  (useAvx2Loops() ? addBiasAndResidualAvx2 : addBiasAndResidualPlain)(o, bias, r, rows, c, half);
}

// The gated hidden values of n channels: silu(gate + bias)·(value + biasValue).
void gatePlain(float* o, const float* gate, const float* value, const float* bias,
               const float* biasValue, int64_t n) {
  // The silu is computed as a / (1 + exp(−a)). With gate 2 and bias −2, a is 0 and the result is 0
  // for any finite value.
  for (int64_t i = 0; i < n; ++i) {
    const float a = gate[i] + bias[i], u = value[i] + biasValue[i];
    o[i] = a / (1.0f + vectorExp(-a)) * u;
  }
}

__attribute__((target("avx2"))) void gateAvx2(float* o, const float* gate, const float* value,
                                              const float* bias, const float* biasValue,
                                              int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a = _mm256_add_ps(_mm256_loadu_ps(gate + i), _mm256_loadu_ps(bias + i));
    const __m256 u = _mm256_add_ps(_mm256_loadu_ps(value + i), _mm256_loadu_ps(biasValue + i));
    _mm256_storeu_ps(o + i, _mm256_mul_ps(silu8(a), u));
  }
  // Takes the last n % 8 channels. The tail is real in use, as h need only be a multiple of 4: h =
  // 12 leaves 4 channels here.
  gatePlain(o + i, gate + i, value + i, bias + i, biasValue + i, n - i);
}

// Must pass before a Winograd body reads the tables through raw pointers, since the transforms
// index 12 entries per row with no bounds check. 144 is 12 rows of 12 and 72 is 6 rows of 12.
bool checkTables(const KernelLaunch& l, std::string& why) {
  if (l.tables.at("BT")->size() != 144 || l.tables.at("AT")->size() != 72) {
    why = "the header's tables BT and AT must be 12 by 12 and 6 by 12";
    return false;
  }
  if (l.templates.at("TILE") != kTile || l.templates.at("N") != kPoints) {
    why = "TILE must be 6 and N 12";
    return false;
  }
  return true;
}

// Copies each row, normalises the copy and rounds it. As in the other bodies here, a refused
// launch puts its reason in why and returns an empty vector before anything is allocated.
std::vector<Array> layerNorm(const KernelLaunch& l, std::string& why) {
  const int64_t c = l.templates.at("C"), rows = count(l, 3);
  if (c != 64 && c != 128) return why = "C must be 64 or 128", std::vector<Array>{};
  if (rows < 0) return why = "rows must be one unsigned count", std::vector<Array>{};
  // One thread stands for four channels, so 100 rows of 64 channels need a grid of at least 1600.
  // The grid is checked but does not steer the loop below.
  if (l.threadgroup % 32 != 0 || l.grid % l.threadgroup != 0 || l.grid < rows * c / 4)
    return why = "the grid must cover rows·C/4 threads in whole threadgroups of whole SIMD groups",
           std::vector<Array>{};
  if (l.inputs[0].size() < rows * c || l.inputs[1].size() < c || l.inputs[2].size() < c ||
      elements(l.outputShapes[0]) != rows * c)
    return why = "x, g, b or y does not hold rows·C values", std::vector<Array>{};
  const float *x = in(l, 0), *g = in(l, 1), *b = in(l, 2);
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  std::shared_ptr<float> y = allocate(rows * c);
  // The second argument shrinks as c grows: 128 rows at C = 64 or 64 rows at C = 128, both 8192
  // values.
  parallelFor(rows, std::max<int64_t>(1, 8192 / c), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float* o = y.get() + r * c;
      // normaliseRow works in place, so it is given the output row and the input array stays
      // unchanged.
      std::copy(x + r * c, x + (r + 1) * c, o);
      normaliseRow(o, c, g, b);
      toHalf(o, c, half);
    }
  });
  return output(l, std::move(y));
}

// Cuts each sequence into tiles, gathers twelve positions around each one, optionally normalises
// them, and applies BT. The result is laid out by point, then tile, then channel, the same layout
// winogradGluIn and winogradOutRes require of M.
std::vector<Array> winogradIn(const KernelLaunch& l, std::string& why) {
  if (!checkTables(l, why)) return {};
  const int64_t c = l.templates.at("C"), len = l.templates.at("L"), nt = l.templates.at("NT");
  const int64_t batch = l.templates.at("B"), norm = l.templates.at("NORM"), total = count(l, 3);
  // nt is len / 6 rounded up, so 20 positions make 4 tiles, the last one partly filled. An empty
  // batch is accepted with a total of 0.
  if (c <= 0 || c % 4 || len <= 0 || nt != (len + kTile - 1) / kTile || batch < 0 ||
      (norm && c != 64 && c != 128) || total != batch * nt * c / 4)
    return why = "template parameters and total do not fit one another", std::vector<Array>{};
  if (l.threadgroup % 32 != 0 || l.grid % l.threadgroup != 0 || l.grid < total)
    return why = "the grid must cover total threads in whole threadgroups", std::vector<Array>{};
  if (l.inputs[0].size() != batch * len * c || l.inputs[1].size() < c || l.inputs[2].size() < c ||
      l.outputShapes[0] != Shape{kPoints, batch * nt, c})
    return why = "x or V does not have the shape the parameters give", std::vector<Array>{};
  const float *x = in(l, 0), *g = in(l, 1), *bb = in(l, 2);
  const float* bt = l.tables.at("BT")->data();
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  const int64_t tiles = batch * nt;
  std::shared_ptr<float> v = allocate(kPoints * tiles * c);
  // 512 / c reaches 0 once c exceeds 512, so the maximum keeps it at 1 or more. Tiles write
  // separate rows of v, so the workers need no lock.
  parallelFor(tiles, std::max<int64_t>(1, 512 / c), [&](int64_t begin, int64_t end) {
    // Declared inside the lambda so that each range of tiles has its own window; a shared one
    // would be overwritten by other workers.
    std::vector<float> d(kPoints * c);
    // Makes previous + 1 equal −1, which is no tile, so the first tile of a range fills its whole
    // window.
    int64_t previous = -2;
    for (int64_t tile = begin; tile < end; ++tile) {
      // Tile 0 covers positions −3 to 8 and tile 1 covers 3 to 14, so rows 6 to 11 of one window
      // are rows 0 to 5 of the next.
      const int64_t b = tile / nt, base = (tile % nt) * kTile - 3;
      // Tiles overlap by six positions: the next tile of a sequence takes the last six
      // (normalised) rows of this one and reads only six new ones.
      int64_t firstNew = 0;
      // The second test stops the first tile of a sequence from inheriting rows of the sequence
      // before it in the batch.
      if (tile == previous + 1 && tile % nt > 0) {
        std::copy(d.begin() + kTile * c, d.end(), d.begin());
        firstNew = kPoints - kTile;
      }
      previous = tile;
      for (int64_t k = firstNew; k < kPoints; ++k) {
        float* dk = d.data() + k * c;
        const int64_t pos = base + k;
        // Positions outside the sequence are zero padding and skip normalisation, which would turn
        // a zero row into b. With len = 20, tile 3 starts at 15 and its last seven rows are zero.
        if (pos < 0 || pos >= len) {
          std::fill(dk, dk + c, 0.0f);
          continue;
        }
        std::copy(x + (b * len + pos) * c, x + (b * len + pos + 1) * c, dk);
        if (norm) normaliseRow(dk, c, g, bb);
      }
      // Consecutive points of one tile lie tiles·c values apart, because the point is the
      // outermost dimension of the output.
      transform(bt, kPoints, d.data(), c, v.get() + tile * c, tiles * c, c, half);
    }
  });
  return output(l, std::move(v));
}

// Finishes one convolution and starts the next without storing the sequence between them: AT
// brings M back to positions, the gate halves the channels, and BT transforms the result again.
std::vector<Array> winogradGluIn(const KernelLaunch& l, std::string& why) {
  if (!checkTables(l, why)) return {};
  const int64_t co = l.templates.at("CO"), h = l.templates.at("H"), len = l.templates.at("L");
  const int64_t nt = l.templates.at("NT"), batch = l.templates.at("B"), total = count(l, 2);
  // co is twice h because M holds the gate in its first h channels and the value in the other h;
  // bias is split the same way.
  if (h <= 0 || h % 4 || co != 2 * h || len <= 0 || nt != (len + kTile - 1) / kTile || batch < 0 ||
      total != batch * nt * h / 4)
    return why = "template parameters and total do not fit one another", std::vector<Array>{};
  if (l.grid < total) return why = "the grid must cover total threads", std::vector<Array>{};
  if (l.inputs[0].shape() != Shape{kPoints, batch * nt, co} || l.inputs[1].size() < co ||
      l.outputShapes[0] != Shape{kPoints, batch * nt, h})
    return why = "M or V does not have the shape the parameters give", std::vector<Array>{};
  const float *m = in(l, 0), *bias = in(l, 1);
  const float *bt = l.tables.at("BT")->data(), *at = l.tables.at("AT")->data();
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  const int64_t tiles = batch * nt;
  std::shared_ptr<float> v = allocate(kPoints * tiles * h);
  parallelFor(tiles, std::max<int64_t>(1, 256 / h), [&](int64_t begin, int64_t end) {
    // The gated hidden values of tiles t − 1, t and t + 1 (6 positions each, zero outside the
    // sequence); moving to the next tile of the same sequence rebuilds only the third.
    std::vector<float> hidden(3 * kTile * h), gate(kTile * h), value(kTile * h);
    const auto gated = useAvx2Loops() ? gateAvx2 : gatePlain;
    // Fills one six-position slot for tile tn of sequence b. A tile number outside the sequence
    // gives zeros, so neighbours in the batch do not leak into each other.
    auto rebuild = [&](int64_t b, int64_t tn, float* out) {
      if (tn < 0 || tn >= nt) {
        std::fill(out, out + kTile * h, 0.0f);
        return;
      }
      const float* gm = m + (b * nt + tn) * co;  // point p at gm + p·tiles·co
      // The last tile may be partial: with len = 20, tile 3 starts at 18 and has 2 real positions.
      const int64_t inside = std::min(kTile, len - tn * kTile);
      // Gate and value stay unrounded here, as half is false; the rounding comes with the final
      // transform.
      transform(at, inside, gm, tiles * co, gate.data(), h, h, false);
      transform(at, inside, gm + h, tiles * co, value.data(), h, h, false);
      for (int64_t j = 0; j < inside; ++j)
        gated(out + j * h, gate.data() + j * h, value.data() + j * h, bias, bias + h, h);
      // Positions past the end must be zero, both as padding for the next convolution and because
      // the slot still holds values from an earlier tile.
      std::fill(out + inside * h, out + kTile * h, 0.0f);
    };
    int64_t previous = -2;
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t b = tile / nt, t = tile % nt;
      // Moves the slots for t and t + 1 down to t − 1 and t. The ranges overlap, which std::copy
      // allows because the destination starts before the source.
      if (tile == previous + 1 && t > 0) {
        std::copy(hidden.begin() + kTile * h, hidden.end(), hidden.begin());
        rebuild(b, t + 1, hidden.data() + 2 * kTile * h);
      } else {
        for (int64_t slot = 0; slot < 3; ++slot)
          rebuild(b, t - 1 + slot, hidden.data() + slot * kTile * h);
      }
      // Window rows start at tile t − 1, position 6t − 6, so position 6t − 3 is row 3. That is why
      // the neighbouring tiles are needed on both sides.
      previous = tile;
      // The second convolution's inputs d_0 … d_11 are positions 6t − 3 … 6t + 8: rows 3 … 14.
      transform(bt, kPoints, hidden.data() + 3 * h, h, v.get() + tile * h, tiles * h, h, half);
    }
  });
  return output(l, std::move(v));
}

// Turns M back into positions with AT, then adds the bias and the residual, writing straight into
// the rows of y that belong to the tile.
std::vector<Array> winogradOutRes(const KernelLaunch& l, std::string& why) {
  if (!checkTables(l, why)) return {};
  const int64_t c = l.templates.at("C"), len = l.templates.at("L"), nt = l.templates.at("NT");
  const int64_t batch = l.templates.at("B"), total = count(l, 3);
  if (c <= 0 || c % 4 || len <= 0 || nt != (len + kTile - 1) / kTile || batch < 0 ||
      total != batch * nt * c / 4)
    return why = "template parameters and total do not fit one another", std::vector<Array>{};
  if (l.grid < total) return why = "the grid must cover total threads", std::vector<Array>{};
  if (l.inputs[0].shape() != Shape{kPoints, batch * nt, c} || l.inputs[1].size() < c ||
      l.inputs[2].size() != batch * len * c || l.outputShapes[0] != Shape{batch, len, c})
    return why = "M, res or y does not have the shape the parameters give", std::vector<Array>{};
  const float *m = in(l, 0), *bias = in(l, 1), *res = in(l, 2);
  const float* at = l.tables.at("AT")->data();
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  const int64_t tiles = batch * nt;
  std::shared_ptr<float> y = allocate(batch * len * c);
  parallelFor(tiles, std::max<int64_t>(1, 512 / c), [&](int64_t begin, int64_t end) {
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t b = tile / nt, t = tile % nt;
      // Limits the last tile to its real positions; writing all six would run into the next
      // sequence's rows, or past the end of y for the last one.
      const int64_t inside = std::min(kTile, len - t * kTile);
      float* o = y.get() + (b * len + t * kTile) * c;
      // Left unrounded because two more terms are still to be added; addBiasAndResidual then
      // rounds the finished sum once.
      transform(at, inside, m + tile * c, tiles * c, o, c, c, false);
      const float* r = res + (b * len + t * kTile) * c;
      addBiasAndResidual(o, bias, r, inside, c, half);
    }
  });
  return output(l, std::move(y));
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The order of input names must match the indexes the bodies use: count(l, 3) in
// layerNorm is the fourth name, rows.
const std::vector<KernelBody>& kernelLibrary() {
  static const std::vector<KernelBody> library = {
      {"tfr_layer_norm", {"x", "g", "b", "rows"}, {"y"}, {"C"}, {}, layerNorm},
      {"tfr_winograd_in",
       {"x", "g", "bb", "total"},
       {"V"},
       {"C", "L", "NT", "B", "TILE", "N", "NORM"},
       {"BT", "AT"},
       winogradIn},
      {"tfr_winograd_glu_in",
       {"M", "bias", "total"},
       {"V"},
       {"CO", "H", "L", "NT", "B", "TILE", "N"},
       {"BT", "AT"},
       winogradGluIn},
      {"tfr_winograd_out_res",
       {"M", "bias", "res", "total"},
       {"y"},
       {"C", "L", "NT", "B", "TILE", "N"},
       {"BT", "AT"},
       winogradOutRes},
      {"tfr_attn",
       {"q", "k", "v", "geo"},
       {"o"},
       {"D", "BAND", "ROPE", "SLABS", "TG"},
       {},
       attentionKernel},
  };
  return library;
}

}  // namespace platform::arrays::detail
