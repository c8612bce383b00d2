// The restoration network's five kernels: float16 storage, 32-bit float arithmetic, each launch
// shared out to the workers by tiles, rows or (batch, head, query block).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "KernelLibrary.h"
#include "Storage.h"
#include "platform/arrays/ProductRecord.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays::detail {

namespace {

constexpr int64_t kTile = 6, kPoints = 12;

const float* in(const KernelLaunch& l, size_t i) {
  return l.inputs[i].data() + l.inputs[i].offset();
}

int64_t count(const KernelLaunch& l, size_t i) {
  const float v = l.inputs[i].size() == 1 ? l.inputs[i].at(0) : -1.0f;
  return v >= 0 && std::floor(v) == v ? static_cast<int64_t>(v) : -1;
}

int64_t elements(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

// Makes the launch's only output, float16, of the shape the caller names.
std::vector<Array> output(const KernelLaunch& l, std::shared_ptr<float> storage) {
  return {Array::adopt(l.outputShapes[0], std::move(storage), l.outputDtypes[0], true)};
}

void toHalf(float* v, int64_t n, bool half) {
  if (half) roundToFloat16(v, n);
}

// Normalises n rows of c channels in place: (v − mean)·(1/√(var + 0.00001))·g + b.
void normaliseRow(float* v, int64_t c, const float* g, const float* b) {
  float sum = 0;
  for (int64_t i = 0; i < c; ++i) sum += v[i];
  const float mean = sum / static_cast<float>(c);
  float sq = 0;
  for (int64_t i = 0; i < c; ++i) {
    v[i] -= mean;
    sq += v[i] * v[i];
  }
  const float inv = 1.0f / std::sqrt(sq / static_cast<float>(c) + 0.00001f);
  for (int64_t i = 0; i < c; ++i) v[i] = v[i] * inv * g[i] + b[i];
}

// out[c] = Σ_k table[row][k]·d[k·stride + c] over k < points.
inline __attribute__((always_inline)) void combineBody(float* __restrict out, const float* table,
                                                       const float* __restrict d, int points,
                                                       int64_t c, int64_t stride) {
  bool first = true;
  for (int k = 0; k < points; ++k) {
    const float t = table[k];
    if (t == 0.0f) continue;
    const float* __restrict row = d + k * stride;
    if (first) {
      for (int64_t i = 0; i < c; ++i) out[i] = t * row[i];
      first = false;
    } else {
      for (int64_t i = 0; i < c; ++i) out[i] += t * row[i];
    }
  }
  if (first)
    for (int64_t i = 0; i < c; ++i) out[i] = 0.0f;
}

void combinePlain(float* __restrict out, const float* table, const float* __restrict d, int points,
                  int64_t c, int64_t stride) {
  combineBody(out, table, d, points, c, stride);
}

__attribute__((target("avx2,fma"))) void combineAvx2(float* __restrict out, const float* table,
                                                     const float* __restrict d, int points,
                                                     int64_t c, int64_t stride) {
  combineBody(out, table, d, points, c, stride);
}

void combine(float* out, const float* table, const float* d, int points, int64_t c,
             int64_t stride) {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  (avx2 ? combineAvx2 : combinePlain)(out, table, d, points, c, stride);
}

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

std::vector<Array> layerNorm(const KernelLaunch& l, std::string& why) {
  const int64_t c = l.templates.at("C"), rows = count(l, 3);
  if (c != 64 && c != 128) return why = "C must be 64 or 128", std::vector<Array>{};
  if (rows < 0) return why = "rows must be one unsigned count", std::vector<Array>{};
  if (l.threadgroup % 32 != 0 || l.grid % l.threadgroup != 0 || l.grid < rows * c / 4)
    return why = "the grid must cover rows·C/4 threads in whole threadgroups of whole SIMD groups",
           std::vector<Array>{};
  if (l.inputs[0].size() < rows * c || l.inputs[1].size() < c || l.inputs[2].size() < c ||
      elements(l.outputShapes[0]) != rows * c)
    return why = "x, g, b or y does not hold rows·C values", std::vector<Array>{};
  const float *x = in(l, 0), *g = in(l, 1), *b = in(l, 2);
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  std::shared_ptr<float> y = allocate(rows * c);
  parallelFor(rows, std::max<int64_t>(1, 8192 / c), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float* o = y.get() + r * c;
      std::copy(x + r * c, x + (r + 1) * c, o);
      normaliseRow(o, c, g, b);
      toHalf(o, c, half);
    }
  });
  return output(l, std::move(y));
}

std::vector<Array> winogradIn(const KernelLaunch& l, std::string& why) {
  if (!checkTables(l, why)) return {};
  const int64_t c = l.templates.at("C"), len = l.templates.at("L"), nt = l.templates.at("NT");
  const int64_t batch = l.templates.at("B"), norm = l.templates.at("NORM"), total = count(l, 3);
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
  parallelFor(tiles, std::max<int64_t>(1, 512 / c), [&](int64_t begin, int64_t end) {
    std::vector<float> d(kPoints * c);
    int64_t previous = -2;
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t b = tile / nt, base = (tile % nt) * kTile - 3;
      // Tiles overlap by six positions: the next tile of a sequence takes the last six
      // (normalised) rows of this one and reads only six new ones.
      int64_t firstNew = 0;
      if (tile == previous + 1 && tile % nt > 0) {
        std::copy(d.begin() + kTile * c, d.end(), d.begin());
        firstNew = kPoints - kTile;
      }
      previous = tile;
      for (int64_t k = firstNew; k < kPoints; ++k) {
        float* dk = d.data() + k * c;
        const int64_t pos = base + k;
        if (pos < 0 || pos >= len) {
          std::fill(dk, dk + c, 0.0f);
          continue;
        }
        std::copy(x + (b * len + pos) * c, x + (b * len + pos + 1) * c, dk);
        if (norm) normaliseRow(dk, c, g, bb);
      }
      for (int64_t p = 0; p < kPoints; ++p) {
        float* o = v.get() + (p * tiles + tile) * c;
        combine(o, bt + p * kPoints, d.data(), kPoints, c, c);
        toHalf(o, c, half);
      }
    }
  });
  return output(l, std::move(v));
}

std::vector<Array> winogradGluIn(const KernelLaunch& l, std::string& why) {
  if (!checkTables(l, why)) return {};
  const int64_t co = l.templates.at("CO"), h = l.templates.at("H"), len = l.templates.at("L");
  const int64_t nt = l.templates.at("NT"), batch = l.templates.at("B"), total = count(l, 2);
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
    std::vector<float> hidden(3 * kTile * h), gate(h), value(h);
    auto rebuild = [&](int64_t b, int64_t tn, float* out) {
      for (int64_t j = 0; j < kTile; ++j) {
        float* o = out + j * h;
        const int64_t pos = tn * kTile + j;
        if (tn < 0 || tn >= nt || pos >= len) {
          std::fill(o, o + h, 0.0f);
          continue;
        }
        const float* gm = m + (b * nt + tn) * co;  // point p at gm + p·tiles·co
        combine(gate.data(), at + j * kPoints, gm, kPoints, h, tiles * co);
        combine(value.data(), at + j * kPoints, gm + h, kPoints, h, tiles * co);
        for (int64_t i = 0; i < h; ++i) {
          const float a = gate[i] + bias[i], u = value[i] + bias[h + i];
          o[i] = a / (1.0f + std::exp(-a)) * u;
        }
      }
    };
    int64_t previous = -2;
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t b = tile / nt, t = tile % nt;
      if (tile == previous + 1 && t > 0) {
        std::copy(hidden.begin() + kTile * h, hidden.end(), hidden.begin());
        rebuild(b, t + 1, hidden.data() + 2 * kTile * h);
      } else {
        for (int64_t slot = 0; slot < 3; ++slot)
          rebuild(b, t - 1 + slot, hidden.data() + slot * kTile * h);
      }
      previous = tile;
      // The second convolution's inputs d_0 … d_11 are positions 6t − 3 … 6t + 8: rows 3 … 14.
      const float* d = hidden.data() + 3 * h;
      for (int64_t p = 0; p < kPoints; ++p) {
        float* o = v.get() + (p * tiles + tile) * h;
        combine(o, bt + p * kPoints, d, kPoints, h, h);
        toHalf(o, h, half);
      }
    }
  });
  return output(l, std::move(v));
}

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
      for (int64_t j = 0; j < kTile; ++j) {
        const int64_t pos = t * kTile + j;
        if (pos >= len) break;
        float* o = y.get() + (b * len + pos) * c;
        combine(o, at + j * kPoints, m + tile * c, kPoints, c, tiles * c);
        const float* r = res + (b * len + pos) * c;
        for (int64_t i = 0; i < c; ++i) o[i] += bias[i] + r[i];
        toHalf(o, c, half);
      }
    }
  });
  return output(l, std::move(y));
}

// Attention: one piece per (batch, head, block of BQ query rows), an online base-2 softmax over
// blocks of 32 keys.
struct Operand {
  int64_t offset, batch, head, row;
};

constexpr double kLog2Base = 13.287712379549449;  // log2(10000)
constexpr int64_t kKeys = 32;                     // keys per loaded block

// 2^x for x <= 0 to 32-bit precision (the weights of the softmax), written to vectorise.
inline __attribute__((always_inline)) float exp2Weight(float x) {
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

// One block of up to 32 keys for the rows of a query block: scores, masking by range and band,
// the online base-2 softmax update and the weighted values.
inline __attribute__((always_inline)) void attendKeysBody(const float* qt, int64_t rows, int64_t q0,
                                                          const float* kT, const float* vt,
                                                          int64_t j0, int64_t keys, int64_t d,
                                                          int64_t band, bool half, float* acc,
                                                          float* mx, float* ell) {
  const float minusInf = -std::numeric_limits<float>::infinity();
  constexpr int64_t kRows = 4;  // query rows that share each load of the keys and values
  alignas(32) float s[kRows][kKeys];
  for (int64_t r0 = 0; r0 < rows; r0 += kRows) {
    const int64_t nr = std::min(kRows, rows - r0);
    for (int64_t rr = 0; rr < kRows; ++rr)
      for (int64_t j = 0; j < kKeys; ++j) s[rr][j] = 0.0f;
    for (int64_t c = 0; c < d; ++c) {
      float qc[kRows];
      for (int64_t rr = 0; rr < kRows; ++rr) qc[rr] = rr < nr ? qt[(r0 + rr) * d + c] : 0.0f;
      const float* kc = kT + c * kKeys;
      for (int64_t rr = 0; rr < kRows; ++rr)
        for (int64_t j = 0; j < kKeys; ++j) s[rr][j] += qc[rr] * kc[j];
    }
    int64_t first = keys, last = 0;  // the keys any of these rows sees
    for (int64_t rr = 0; rr < nr; ++rr) {
      const int64_t r = r0 + rr, i = q0 + r;
      int64_t lo = 0, hi = keys;  // keys of this block that take part for row i
      if (band > 0) {
        lo = std::clamp<int64_t>(i - band - j0, 0, keys);
        hi = std::clamp<int64_t>(i + band - j0, 0, keys);
      }
      float* w = s[rr];
      if (lo >= hi) {
        for (int64_t j = 0; j < kKeys; ++j) w[j] = 0.0f;
        continue;
      }
      first = std::min(first, lo);
      last = std::max(last, hi);
      float rowMax = minusInf;
      for (int64_t j = lo; j < hi; ++j) rowMax = std::max(rowMax, w[j]);
      const float m2 = std::max(mx[r], rowMax);
      const float alpha = mx[r] == minusInf ? 1.0f : exp2Weight(mx[r] - m2);
      float* a = acc + r * d;
      for (int64_t c = 0; c < d; ++c) a[c] *= alpha;
      float rowSum = 0;
      for (int64_t j = 0; j < kKeys; ++j) {
        w[j] = j >= lo && j < hi ? exp2Weight(w[j] - m2) : 0.0f;
        rowSum += w[j];
      }
      toHalf(w, kKeys, half);  // the weights multiply the values as halves
      ell[r] = ell[r] * alpha + rowSum;
      mx[r] = m2;
    }
    for (int64_t j = first; j < last; ++j) {
      const float* vj = vt + j * d;
      for (int64_t rr = 0; rr < nr; ++rr) {
        const float w = s[rr][j];
        float* a = acc + (r0 + rr) * d;
        for (int64_t c = 0; c < d; ++c) a[c] += w * vj[c];
      }
    }
  }
}

void attendKeysPlain(const float* qt, int64_t rows, int64_t q0, const float* kT, const float* vt,
                     int64_t j0, int64_t keys, int64_t d, int64_t band, bool half, float* acc,
                     float* mx, float* ell) {
  attendKeysBody(qt, rows, q0, kT, vt, j0, keys, d, band, half, acc, mx, ell);
}

__attribute__((target("avx2,fma"))) void attendKeysAvx2(const float* qt, int64_t rows, int64_t q0,
                                                        const float* kT, const float* vt,
                                                        int64_t j0, int64_t keys, int64_t d,
                                                        int64_t band, bool half, float* acc,
                                                        float* mx, float* ell) {
  attendKeysBody(qt, rows, q0, kT, vt, j0, keys, d, band, half, acc, mx, ell);
}

// The wider vector instructions where the processor has them (chosen at run time).
void attendKeys(const float* qt, int64_t rows, int64_t q0, const float* kT, const float* vt,
                int64_t j0, int64_t keys, int64_t d, int64_t band, bool half, float* acc, float* mx,
                float* ell) {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  (avx2 ? attendKeysAvx2 : attendKeysPlain)(qt, rows, q0, kT, vt, j0, keys, d, band, half, acc, mx,
                                            ell);
}

// Copies `rows` rows of D channels from an operand, rotated when asked, to out.
void loadRows(const float* src, const Operand& op, int64_t b, int64_t h, int64_t first,
              int64_t rows, int64_t d, bool rope, bool half, const float* inverse, float* out) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* s = src + op.offset + b * op.batch + h * op.head + (first + r) * op.row;
    float* o = out + r * d;
    if (!rope) {
      std::copy(s, s + d, o);
      continue;
    }
    const float pos = static_cast<float>(first + r);
    for (int64_t c = 0; c < d; c += 2) {
      const float angle = pos * inverse[c / 2], cs = std::cos(angle), sn = std::sin(angle);
      o[c] = s[c] * cs - s[c + 1] * sn;
      o[c + 1] = s[c] * sn + s[c + 1] * cs;
    }
    toHalf(o, d, half);
  }
}

std::vector<Array> attention(const KernelLaunch& l, std::string& why) {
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
  const float *q = in(l, 0), *k = in(l, 1), *v = in(l, 2);
  const bool half = l.outputDtypes[0] == Dtype::kFloat16;
  std::shared_ptr<float> o = allocateZeros(outSize);
  std::vector<float> inverse(d / 2);
  for (int64_t c = 0; c < d; c += 2)
    inverse[c / 2] =
        std::exp2(-static_cast<float>(c) * static_cast<float>(kLog2Base) / static_cast<float>(d));
  const float minusInf = -std::numeric_limits<float>::infinity();
  const auto started = std::chrono::steady_clock::now();
  parallelFor(batches * heads * nqb, 1, [&](int64_t begin, int64_t end) {
    std::vector<float> qt(bq * d), kt(kKeys * d), kT(kKeys * d), vt(kKeys * d), acc(bq * d);
    std::vector<float> mx(bq), ell(bq);
    for (int64_t g = begin; g < end; ++g) {
      const int64_t q0 = bq * (g % nqb), bh = g / nqb, b = bh / heads, h = bh % heads;
      const int64_t rows = std::min(bq, lq - q0);
      loadRows(q, ops[0], b, h, q0, rows, d, rope, half, inverse.data(), qt.data());
      std::fill(acc.begin(), acc.end(), 0.0f);
      std::fill(mx.begin(), mx.end(), minusInf);
      std::fill(ell.begin(), ell.end(), 0.0f);
      int64_t from = 0, to = lk;
      if (band > 0) {
        from = std::max<int64_t>(0, q0 - band);
        to = std::min(lk, q0 + bq + band);
      }
      for (int64_t j0 = from; j0 < to; j0 += kKeys) {
        const int64_t keys = std::min(kKeys, to - j0);
        loadRows(k, ops[1], b, h, j0, keys, d, rope, half, inverse.data(), kt.data());
        loadRows(v, ops[2], b, h, j0, keys, d, false, half, inverse.data(), vt.data());
        for (int64_t c = 0; c < d; ++c)  // keys transposed: the scores of a row vectorise
          for (int64_t j = 0; j < kKeys; ++j) kT[c * kKeys + j] = j < keys ? kt[j * d + c] : 0.0f;
        attendKeys(qt.data(), rows, q0, kT.data(), vt.data(), j0, keys, d, band, half, acc.data(),
                   mx.data(), ell.data());
      }
      for (int64_t r = 0; r < rows; ++r) {
        float* out =
            o.get() + ops[3].offset + b * ops[3].batch + h * ops[3].head + (q0 + r) * ops[3].row;
        const float inv = ell[r] > 0 ? 1.0f / ell[r] : 0.0f;
        for (int64_t c = 0; c < d; ++c) out[c] = acc[r * d + c] * inv;
        toHalf(out, d, half);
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
  return output(l, std::move(o));
}

}  // namespace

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
       attention},
  };
  return library;
}

}  // namespace platform::arrays::detail
