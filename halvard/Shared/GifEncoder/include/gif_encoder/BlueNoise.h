// BlueNoise: a 64x64 ordered-dither threshold map made by void-and-cluster from a fixed seed.
#pragma once

#include <array>
#include <cstdint>

namespace halvard::gif {

class BlueNoise {
 public:
  BlueNoise() = delete;
  static constexpr int kSize = 64;
  static constexpr uint64_t kSeed = 24301;  // initial SplitMix64 state of the first points

  // 4096 thresholds in row-major order, each (rank + 0.5) / 4096 with the ranks a permutation of
  // 0..4095. Generated once, on first use (thread-safe), and kept for the process.
  static const std::array<float, 4096>& thresholds();
  // The generator itself; deterministic.
  static std::array<float, 4096> generate();
};

}  // namespace halvard::gif
