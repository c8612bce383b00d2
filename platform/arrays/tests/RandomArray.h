#pragma once
// randomArray: arrays of uniform values in [-2, 2] from a seed, for the operation tests.

#include <random>

#include "platform/arrays/Array.h"

namespace platform::arrays {

inline Array randomArray(const Shape& shape, uint32_t seed, Dtype dtype = Dtype::kFloat32) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return Array(shape, std::move(v), dtype);
}

}  // namespace platform::arrays
