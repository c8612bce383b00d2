// One batch of six 12 s windows through the full-size MossFormer2 model on a given worker count:
// seconds, GFLOPS of the whole batch, the share of its time inside sgemm, and the same products
// replayed with plain cblas_sgemm on contiguous matrices (OpenBLAS's own threads) as the yardstick.
//   noise_removal_bench WEIGHTS LAYOUT THREADS
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <platform/arrays/ProductRecord.h>
#include <platform/arrays/Workers.h>
#include <vocalith/ReportedMLXError.h>
#include <vocalith/mossformer2/MossFormer2.h>

#include "../common/SgemmYardstick.h"

using bench::now;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: noise_removal_bench WEIGHTS LAYOUT THREADS\n");
    return 2;
  }
  const int threads = std::atoi(argv[3]);
  platform::arrays::setWorkerCount(threads);
  try {
    vocalith::ReportedMLXError::recording([&] {
      vocalith::mossformer2::MossFormer2 model(argv[1], std::strtoull(argv[2], nullptr, 10));
      std::mt19937 rng(7);
      std::normal_distribution<float> d(0.0f, 0.1f);
      std::vector<std::vector<float>> windows(6, std::vector<float>(576000));
      for (auto& w : windows)
        for (float& x : w) x = d(rng);
      platform::arrays::startRecordingProducts();
      const double start = now();
      const std::vector<float> out = model.enhance(windows);
      const double seconds = now() - start;
      const platform::arrays::ProductRecord record = platform::arrays::stopRecordingProducts();
      const double yardstick =
          bench::sgemmYardstickSeconds(record.shapes, platform::arrays::workerCount());
      std::printf(
          "threads %d: %.2f s, %.1f GFLOPS over the batch, %.0f %% of the time in sgemm (%.1f "
          "GFLOPS there); plain cblas_sgemm on the same %zu products: %.2f s, %.1f GFLOPS; "
          "ratio %.2f\n",
          platform::arrays::workerCount(), seconds, record.flops / seconds / 1e9,
          100.0 * record.seconds / seconds, record.flops / record.seconds / 1e9,
          record.shapes.size(), yardstick, record.flops / yardstick / 1e9, yardstick / seconds);
      if (out.size() != 6u * 576000u) std::abort();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "noise_removal_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
