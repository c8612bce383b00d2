// The restoration network's attention kernel: one piece per (batch, head, block of query rows),
// an online base-2 softmax over blocks of 32 keys, float16 storage and 32-bit float arithmetic.
#include "AttentionKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Storage.h"
#include "VectorLoops.h"
#include "platform/arrays/ProductRecord.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays::detail {

namespace {

struct Operand {
  int64_t offset, batch, head, row;
};

constexpr double kLog2Base = 13.287712379549449;  // log2(10000)
constexpr int64_t kKeys = 32;                     // keys per loaded block
constexpr int64_t kGroup = 4;                     // query rows that share each block's scores

const float kMinusInf = -std::numeric_limits<float>::infinity();

// 2^x for x <= 0 to 32-bit precision (the weights of the softmax).
inline float exp2Weight(float x) {
  x = std::min(0.0f, std::max(x, -126.0f));  // smaller weights are zero as halves anyway
  const float whole = std::floor(x + 0.5f), f = x - whole;  // f in [−0.5, 0.5]
  float p = 1.5252733804059841e-5f;                         // Taylor terms of 2^f = e^(f·ln 2)
  p = p * f + 1.5403530393381606e-4f;
  p = p * f + 1.3333558146428443e-3f;
  p = p * f + 9.6181291076284772e-3f;
  p = p * f + 5.5504108664821580e-2f;
  p = p * f + 2.4022650695910072e-1f;
  p = p * f + 6.9314718055994531e-1f;
  p = p * f + 1.0f;
  const int32_t bits = (static_cast<int32_t>(whole) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// exp2Weight on eight lanes, step for step.
__attribute__((target("avx2"))) inline __m256 exp2Weight8(__m256 x) {
  // max(-126, x) keeps a NaN x as std::max(x, -126) does; min(·, 0) then answers 0 for it.
  x = _mm256_min_ps(_mm256_max_ps(_mm256_set1_ps(-126.0f), x), _mm256_setzero_ps());
  const __m256 whole = _mm256_floor_ps(_mm256_add_ps(x, _mm256_set1_ps(0.5f)));
  const __m256 f = _mm256_sub_ps(x, whole);
  __m256 p = _mm256_set1_ps(1.5252733804059841e-5f);
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(1.5403530393381606e-4f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(1.3333558146428443e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(9.6181291076284772e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(5.5504108664821580e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(2.4022650695910072e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(6.9314718055994531e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(1.0f));
  const __m256i bits =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(whole), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// The sum of a block's 32 weights in the order the vector loop adds them: the four runs of eight
// lanes in turn, then lanes i and i + 4, i and i + 2, i and i + 1.
inline float blockSum(const float* w) {
  float lanes[8];
  for (int i = 0; i < 8; ++i) lanes[i] = ((w[i] + w[8 + i]) + w[16 + i]) + w[24 + i];
  float h[4];
  for (int i = 0; i < 4; ++i) h[i] = lanes[i] + lanes[i + 4];
  return (h[0] + h[2]) + (h[1] + h[3]);
}

// The running softmax of a block of query rows: rows of D values summed so far, and each row's
// largest score and weight sum.
struct Running {
  float* acc;
  float* mx;
  float* ell;
};

// The keys of the block (j0 … j0 + keys) that query row i takes part with: lo ..< hi.
inline void bandOf(int64_t i, int64_t j0, int64_t keys, int64_t band, int64_t& lo, int64_t& hi) {
  lo = 0;
  hi = keys;
  if (band > 0) {
    lo = std::clamp<int64_t>(i - band - j0, 0, keys);
    hi = std::clamp<int64_t>(i + band - j0, 0, keys);
  }
}

// The keys [lo, hi) each of a group's nr rows (queries i0 on) sees in the block, and the span
// [first, last) any of them sees: empty when none does.
inline void groupBands(int64_t i0, int64_t nr, int64_t j0, int64_t keys, int64_t band, int64_t* lo,
                       int64_t* hi, int64_t& first, int64_t& last) {
  first = keys;
  last = 0;
  for (int64_t rr = 0; rr < nr; ++rr) {
    bandOf(i0 + rr, j0, keys, band, lo[rr], hi[rr]);
    if (lo[rr] >= hi[rr]) continue;
    first = std::min(first, lo[rr]);
    last = std::max(last, hi[rr]);
  }
}

// One block of up to 32 keys (kT: [D, 32] transposed, vt: [32, D]) for the rows of a query block
// (qt: [rows, D]): scores, masking by range and band, the online base-2 softmax update and the
// weighted values. A group of rows none of whose keys lie in the block is passed over.
void attendKeysPlain(const float* qt, int64_t rows, int64_t q0, const float* kT, const float* vt,
                     int64_t j0, int64_t keys, int64_t d, int64_t band, bool half,
                     const Running& run) {
  float s[kGroup][kKeys];
  for (int64_t r0 = 0; r0 < rows; r0 += kGroup) {
    const int64_t nr = std::min(kGroup, rows - r0);
    int64_t lo[kGroup], hi[kGroup], first, last;
    groupBands(q0 + r0, nr, j0, keys, band, lo, hi, first, last);
    if (first >= last) continue;
    for (int64_t rr = 0; rr < nr; ++rr) {
      float* w = s[rr];
      for (int64_t j = 0; j < kKeys; ++j) w[j] = 0.0f;
      const float* q = qt + (r0 + rr) * d;
      for (int64_t c = 0; c < d; ++c)
        for (int64_t j = 0; j < kKeys; ++j) w[j] += q[c] * kT[c * kKeys + j];
      const int64_t r = r0 + rr;
      if (lo[rr] >= hi[rr]) {
        for (int64_t j = 0; j < kKeys; ++j) w[j] = 0.0f;
        continue;
      }
      float rowMax = kMinusInf;
      for (int64_t j = lo[rr]; j < hi[rr]; ++j) rowMax = std::max(rowMax, w[j]);
      const float m2 = std::max(run.mx[r], rowMax);
      const float alpha = run.mx[r] == kMinusInf ? 1.0f : exp2Weight(run.mx[r] - m2);
      float* a = run.acc + r * d;
      for (int64_t c = 0; c < d; ++c) a[c] *= alpha;
      for (int64_t j = 0; j < kKeys; ++j)
        w[j] = j >= lo[rr] && j < hi[rr] ? exp2Weight(w[j] - m2) : 0.0f;
      const float rowSum = blockSum(w);
      if (half) roundToFloat16(w, kKeys);  // the weights multiply the values as halves
      run.ell[r] = run.ell[r] * alpha + rowSum;
      run.mx[r] = m2;
    }
    for (int64_t j = first; j < last; ++j) {
      const float* vj = vt + j * d;
      for (int64_t rr = 0; rr < nr; ++rr) {
        const float w = s[rr][j];
        float* a = run.acc + (r0 + rr) * d;
        for (int64_t c = 0; c < d; ++c) a[c] += w * vj[c];
      }
    }
  }
}

// The scores of one query row against the block's 32 keys, in four vectors.
struct Scores {
  __m256 v[4];
};

// The scores of two rows at once (the keys' loads shared), summed over the channels in order.
__attribute__((target("avx2"))) inline void scorePair(const float* q0, const float* q1,
                                                      const float* kT, int64_t d, Scores& s0,
                                                      Scores& s1) {
  for (int k = 0; k < 4; ++k) s0.v[k] = s1.v[k] = _mm256_setzero_ps();
  for (int64_t c = 0; c < d; ++c) {
    const __m256 a = _mm256_set1_ps(q0[c]), b = _mm256_set1_ps(q1[c]);
    for (int k = 0; k < 4; ++k) {
      const __m256 key = _mm256_loadu_ps(kT + c * kKeys + 8 * k);
      s0.v[k] = _mm256_add_ps(s0.v[k], _mm256_mul_ps(a, key));
      s1.v[k] = _mm256_add_ps(s1.v[k], _mm256_mul_ps(b, key));
    }
  }
}

// The softmax update of one row from its scores: the weights, in place, and the running state.
__attribute__((target("avx2,f16c"))) inline void weighRow(Scores& s, int64_t lo, int64_t hi,
                                                          int64_t d, bool half, float* acc,
                                                          float& mx, float& ell) {
  // A row that sees the whole block (most rows) needs no mask.
  const bool whole = lo == 0 && hi == kKeys;
  __m256i inside[4];
  const __m256i low = _mm256_set1_epi32(static_cast<int32_t>(lo) - 1);
  const __m256i high = _mm256_set1_epi32(static_cast<int32_t>(hi));
  __m256 most = _mm256_set1_ps(kMinusInf);
  for (int k = 0; k < 4; ++k) {
    if (whole) {
      most = _mm256_max_ps(most, s.v[k]);
      continue;
    }
    const __m256i j =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * k));
    inside[k] = _mm256_and_si256(_mm256_cmpgt_epi32(j, low), _mm256_cmpgt_epi32(high, j));
    most = _mm256_max_ps(
        most, _mm256_blendv_ps(_mm256_set1_ps(kMinusInf), s.v[k], _mm256_castsi256_ps(inside[k])));
  }
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(most), _mm256_extractf128_ps(most, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  const float rowMax = _mm_cvtss_f32(m);
  const float m2 = std::max(mx, rowMax);
  const float alpha = mx == kMinusInf ? 1.0f : exp2Weight(mx - m2);
  if (alpha != 1.0f) {  // the running maximum moved (a product by 1 changes nothing)
    const __m256 scale = _mm256_set1_ps(alpha);
    for (int64_t c = 0; c < d; c += 8)
      _mm256_storeu_ps(acc + c, _mm256_mul_ps(_mm256_loadu_ps(acc + c), scale));
  }
  const __m256 top = _mm256_set1_ps(m2);
  __m256 sum = _mm256_setzero_ps();
  for (int k = 0; k < 4; ++k) {
    __m256 w = exp2Weight8(_mm256_sub_ps(s.v[k], top));
    if (!whole) w = _mm256_and_ps(w, _mm256_castsi256_ps(inside[k]));
    sum = k == 0 ? w : _mm256_add_ps(sum, w);
    s.v[k] = half ? roundToFloat16x8(w) : w;
  }
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  ell = ell * alpha + _mm_cvtss_f32(h);
  mx = m2;
}

// The same as attendKeysPlain, rows two at a time on eight lanes; kVectors is D/8 when D is 16 or
// 32 (the rows' sums then stay in registers), else 0 for any other multiple of eight.
template <int kVectors>
__attribute__((target("avx2,f16c"))) void attendKeysLanes(const float* qt, int64_t rows, int64_t q0,
                                                          const float* kT, const float* vt,
                                                          int64_t j0, int64_t keys, int64_t d,
                                                          int64_t band, bool half,
                                                          const Running& run) {
  alignas(32) float s[kGroup][kKeys];
  for (int64_t r0 = 0; r0 < rows; r0 += kGroup) {
    const int64_t nr = std::min(kGroup, rows - r0);
    int64_t lo[kGroup], hi[kGroup], first, last;
    groupBands(q0 + r0, nr, j0, keys, band, lo, hi, first, last);
    if (first >= last) continue;
    for (int64_t rr = 0; rr < nr; rr += 2) {
      // An odd last row is scored beside itself.
      const int64_t other = std::min(rr + 1, nr - 1);
      Scores pair[2];
      scorePair(qt + (r0 + rr) * d, qt + (r0 + other) * d, kT, kVectors ? 8 * kVectors : d, pair[0],
                pair[1]);
      for (int64_t k = 0; k <= other - rr; ++k) {
        const int64_t at = rr + k, r = r0 + at;
        if (lo[at] >= hi[at]) {
          for (int i = 0; i < 4; ++i) _mm256_store_ps(s[at] + 8 * i, _mm256_setzero_ps());
          continue;
        }
        weighRow(pair[k], lo[at], hi[at], d, half, run.acc + r * d, run.mx[r], run.ell[r]);
        for (int i = 0; i < 4; ++i) _mm256_store_ps(s[at] + 8 * i, pair[k].v[i]);
      }
    }
    // The weighted values, two rows at a time with the rows' sums in registers, 32 channels at
    // a time.
    for (int64_t rr = 0; rr < nr; rr += 2) {
      const bool two = rr + 1 < nr;
      float* a0 = run.acc + (r0 + rr) * d;
      float* a1 = two ? run.acc + (r0 + rr + 1) * d : a0;
      const float* w0 = s[rr];
      const float* w1 = s[two ? rr + 1 : rr];
      for (int64_t c0 = 0; c0 < d; c0 += 32) {
        constexpr int kMost = kVectors ? kVectors : 4;
        const int vectors =
            kVectors ? kVectors : static_cast<int>(std::min<int64_t>(32, d - c0) / 8);
        __m256 x0[kMost], x1[kMost];
        for (int i = 0; i < kMost; ++i) {
          if (i >= vectors) break;
          x0[i] = _mm256_loadu_ps(a0 + c0 + 8 * i);
          x1[i] = _mm256_loadu_ps(a1 + c0 + 8 * i);
        }
        for (int64_t j = first; j < last; ++j) {
          const float* vj = vt + j * d + c0;
          const __m256 u0 = _mm256_set1_ps(w0[j]), u1 = _mm256_set1_ps(w1[j]);
          for (int i = 0; i < kMost; ++i) {
            if (i >= vectors) break;
            const __m256 v = _mm256_loadu_ps(vj + 8 * i);
            x0[i] = _mm256_add_ps(x0[i], _mm256_mul_ps(u0, v));
            x1[i] = _mm256_add_ps(x1[i], _mm256_mul_ps(u1, v));
          }
        }
        for (int i = 0; i < kMost; ++i) {
          if (i >= vectors) break;
          if (two) _mm256_storeu_ps(a1 + c0 + 8 * i, x1[i]);
          _mm256_storeu_ps(a0 + c0 + 8 * i, x0[i]);
        }
      }
    }
  }
}

// The cosines and sines of the rotary code by position and channel pair, computed once per
// launch: angle = position · 10000^(−c/D) for the pair's first channel c.
struct Rotation {
  std::vector<float> cosines, sines;  // [positions, D/2]
  Rotation(int64_t positions, int64_t d) : cosines(positions * (d / 2)), sines(cosines.size()) {
    std::vector<float> inverse(d / 2);
    for (int64_t c = 0; c < d; c += 2)
      inverse[c / 2] =
          std::exp2(-static_cast<float>(c) * static_cast<float>(kLog2Base) / static_cast<float>(d));
    for (int64_t p = 0; p < positions; ++p)
      for (int64_t j = 0; j < d / 2; ++j) {
        const float angle = static_cast<float>(p) * inverse[j];
        cosines[p * (d / 2) + j] = std::cos(angle);
        sines[p * (d / 2) + j] = std::sin(angle);
      }
  }
};

// Copies `rows` rows of D channels from an operand, rotated (and then rounded to float16 when
// `half`) when a rotation is given, to out.
void loadRows(const float* src, const Operand& op, int64_t b, int64_t h, int64_t first,
              int64_t rows, int64_t d, const Rotation* rotation, bool half, float* out) {
  // Rows of one head lie far apart (the other heads' channels between them): each one's lines
  // are asked for a few rows ahead so that the reads do not wait on memory one row at a time.
  constexpr int64_t kAhead = 8;
  const float* base = src + op.offset + b * op.batch + h * op.head + first * op.row;
  for (int64_t r = 0; r < std::min(rows, kAhead); ++r)
    for (int64_t c = 0; c < d; c += 16) __builtin_prefetch(base + r * op.row + c);
  for (int64_t r = 0; r < rows; ++r) {
    const float* s = base + r * op.row;
    if (r + kAhead < rows)
      for (int64_t c = 0; c < d; c += 16) __builtin_prefetch(s + kAhead * op.row + c);
    float* o = out + r * d;
    if (!rotation) {
      std::copy(s, s + d, o);
      continue;
    }
    const float* cs = rotation->cosines.data() + (first + r) * (d / 2);
    const float* sn = rotation->sines.data() + (first + r) * (d / 2);
    for (int64_t c = 0; c < d; c += 2) {
      o[c] = s[c] * cs[c / 2] - s[c + 1] * sn[c / 2];
      o[c + 1] = s[c] * sn[c / 2] + s[c + 1] * cs[c / 2];
    }
  }
  if (rotation && half) roundToFloat16(out, rows * d);
}

// The keys and values of one (batch, head) as the blocks of 32 keys take them, made once for all
// of its query blocks: keys rotated and transposed per block ([blocks, D, 32], zero past the last
// key), values as rows ([keys, D]).
struct HeadKeys {
  int64_t bh = -1;
  std::vector<float> rows, kT, vt;

  void load(const float* k, const float* v, const Operand* ops, int64_t b, int64_t h, int64_t keys,
            int64_t d, const Rotation* rotation, bool half) {
    const int64_t blocks = (keys + kKeys - 1) / kKeys;
    rows.resize(keys * d);
    kT.assign(blocks * d * kKeys, 0.0f);
    vt.resize(keys * d);
    loadRows(k, ops[1], b, h, 0, keys, d, rotation, half, rows.data());
    loadRows(v, ops[2], b, h, 0, keys, d, nullptr, half, vt.data());
    for (int64_t j = 0; j < keys; ++j) {
      float* block = kT.data() + (j / kKeys) * d * kKeys + j % kKeys;
      for (int64_t c = 0; c < d; ++c) block[c * kKeys] = rows[j * d + c];
    }
  }
};

int64_t elements(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

}  // namespace

std::vector<Array> attentionKernel(const KernelLaunch& l, std::string& why) {
  const int64_t d = l.templates.at("D"), band = l.templates.at("BAND"),
                rope = l.templates.at("ROPE");
  const int64_t slabs = l.templates.at("SLABS"), tg = l.templates.at("TG");
  if (d <= 0 || d % 8 || band < 0 || (rope != 0 && rope != 1) || slabs < 1 || tg < 32 || tg % 32 ||
      tg != l.threadgroup)
    return why = "D, BAND, ROPE, SLABS or TG is not a valid launch parameter", std::vector<Array>{};
  const Array& geoArray = l.inputs[3];
  if (geoArray.size() != 19) return why = "geo must hold 19 counts", std::vector<Array>{};
  std::vector<int64_t> geo(19);
  for (int i = 0; i < 19; ++i) {
    const float g = geoArray.at(i);
    if (g < 0 || std::floor(g) != g)
      return why = "geo must hold unsigned counts", std::vector<Array>{};
    geo[i] = static_cast<int64_t>(g);
  }
  const int64_t lq = geo[0], lk = geo[1], heads = geo[2];
  Operand ops[4];
  for (int i = 0; i < 4; ++i)
    ops[i] = {geo[3 + 4 * i], geo[4 + 4 * i], geo[5 + 4 * i], geo[6 + 4 * i]};
  const int64_t bq = 8 * (tg / 32) * slabs, nqb = (lq + bq - 1) / bq;
  const int64_t perBatch = heads * nqb * tg;
  if (l.grid % std::max<int64_t>(perBatch, 1) != 0 || (perBatch == 0 && l.grid != 0))
    return why = "the grid is not a whole number of (batch, head, query block) threadgroups",
           std::vector<Array>{};
  const int64_t batches = perBatch ? l.grid / perBatch : 0;
  const int64_t outSize = elements(l.outputShapes[0]);
  // Every element read or written lies inside its operand.
  auto fits = [&](const Operand& op, int64_t rows, int64_t size) {
    if (batches == 0 || rows == 0 || heads == 0) return true;
    return op.offset + (batches - 1) * op.batch + (heads - 1) * op.head + (rows - 1) * op.row + d <=
           size;
  };
  if (!fits(ops[0], lq, l.inputs[0].size()) || !fits(ops[1], lk, l.inputs[1].size()) ||
      !fits(ops[2], lk, l.inputs[2].size()) || !fits(ops[3], lq, outSize))
    return why = "the geometry reaches outside q, k, v or o", std::vector<Array>{};
  const float* q = l.inputs[0].data() + l.inputs[0].offset();
  const float* k = l.inputs[1].data() + l.inputs[1].offset();
  const float* v = l.inputs[2].data() + l.inputs[2].offset();
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  std::shared_ptr<float> o = allocateZeros(outSize);
  const std::optional<Rotation> rotation =
      rope ? std::optional<Rotation>(std::in_place, std::max(lq, lk), d) : std::nullopt;
  const Rotation* rotate = rotation ? &*rotation : nullptr;
  const auto attend = !useAvx2Loops() ? attendKeysPlain
                      : d == 16       ? attendKeysLanes<2>
                      : d == 32       ? attendKeysLanes<4>
                                      : attendKeysLanes<0>;
  const auto started = std::chrono::steady_clock::now();
  parallelFor(batches * heads * nqb, 1, [&](int64_t begin, int64_t end) {
    std::vector<float> qt(bq * d), acc(bq * d), mx(bq), ell(bq);
    const Running run{acc.data(), mx.data(), ell.data()};
    HeadKeys keys;  // of the (batch, head) last met: a worker's pieces follow one another
    for (int64_t g = begin; g < end; ++g) {
      const int64_t q0 = bq * (g % nqb), bh = g / nqb, b = bh / heads, h = bh % heads;
      const int64_t rows = std::min(bq, lq - q0);
      if (keys.bh != bh) {
        keys.load(k, v, ops, b, h, lk, d, rotate, half);
        keys.bh = bh;
      }
      loadRows(q, ops[0], b, h, q0, rows, d, rotate, half, qt.data());
      std::fill(acc.begin(), acc.end(), 0.0f);
      std::fill(mx.begin(), mx.end(), kMinusInf);
      std::fill(ell.begin(), ell.end(), 0.0f);
      // The blocks of keys any row of the query block sees.
      int64_t from = 0, to = lk;
      if (band > 0) {
        from = std::max<int64_t>(0, q0 - band) / kKeys * kKeys;
        to = std::min(lk, q0 + rows + band);
      }
      for (int64_t j0 = from; j0 < to; j0 += kKeys)
        attend(qt.data(), rows, q0, keys.kT.data() + (j0 / kKeys) * d * kKeys,
               keys.vt.data() + j0 * d, j0, std::min(kKeys, lk - j0), d, band, half, run);
      for (int64_t r = 0; r < rows; ++r) {
        float* out =
            o.get() + ops[3].offset + b * ops[3].batch + h * ops[3].head + (q0 + r) * ops[3].row;
        const float inv = ell[r] > 0 ? 1.0f / ell[r] : 0.0f;
        for (int64_t c = 0; c < d; ++c) out[c] = acc[r * d + c] * inv;
        if (half) roundToFloat16(out, d);
      }
    }
  });
  if (recordingProducts() && lq > 0 && batches * heads > 0) {
    // The attention is two products per (batch, head): scores [lq, D]·[D, keys] and weighted
    // values [lq, keys]·[keys, D], over the keys each query sees on average.
    int64_t seen = 0;
    for (int64_t i = 0; i < lq; ++i)
      seen += band > 0
                  ? std::max<int64_t>(0, std::min(lk, i + band) - std::max<int64_t>(0, i - band))
                  : lk;
    const int64_t keys = (seen + lq / 2) / lq;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    recordProduct({batches * heads, lq, keys, d, false, true}, took.count() / 2);
    recordProduct({batches * heads, lq, d, keys, false, false}, took.count() / 2);
  }
  return {Array::adopt(l.outputShapes[0], std::move(o), l.outputDtypes[0], true)};
}

}  // namespace platform::arrays::detail
