// SgemmYardstick: the speech benchmarks' yardstick, the matrix products a run recorded replayed
// with plain cblas_sgemm on contiguous matrices, and the clock they are timed with.
#pragma once

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <platform/arrays/ProductRecord.h>

namespace bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds of plain sgemm over the recorded shapes, each as often as the run used it, on
// `threads` of OpenBLAS's own threads: the calls of a shape cycle through enough distinct
// operands to overflow the last-level cache, as a network's fresh activations do.
inline double sgemmYardstickSeconds(const std::vector<platform::arrays::ProductShape>& shapes,
                                    int threads) {
  openblas_set_num_threads(threads);
  std::map<std::tuple<int64_t, int64_t, int64_t>, int64_t> counts;
  for (const auto& s : shapes) counts[{s.m, s.n, s.k}] += s.batches;
  double total = 0;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  for (const auto& [shape, count] : counts) {
    const auto [m, n, k] = shape;
    const int64_t bytes = 4 * (m * k + k * n + m * n);
    const int64_t sets = std::clamp<int64_t>((int64_t{64} << 20) / bytes + 1, 1, count);
    std::vector<std::vector<float>> a(sets), b(sets), c(sets);
    for (int64_t s = 0; s < sets; ++s) {
      a[s].resize(m * k);
      b[s].resize(k * n);
      c[s].assign(m * n, 0.0f);
      for (float& x : a[s]) x = d(rng);
      for (float& x : b[s]) x = d(rng);
    }
    const double start = now();
    for (int64_t i = 0; i < count; ++i) {
      const int64_t s = i % sets;
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a[s].data(), k,
                  b[s].data(), n, 0.0f, c[s].data(), n);
    }
    total += now() - start;
  }
  openblas_set_num_threads(1);
  return total;
}

}  // namespace bench
