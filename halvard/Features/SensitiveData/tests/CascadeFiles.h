// Face cascade files written by the tests: the bytes of a cascade of given trees, an accept-all
// cascade, a reject-all one and a selective one whose trees pass only a window darker above and
// to the right of its centre (a flat window fails).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace halvard::sensitive_data::testing {

struct CascadeTree {
  std::vector<int8_t> tests;  // 4 per node, nodes 1 to N - 1
  std::vector<float> leaves;  // N
  float threshold = 0;
};

inline std::vector<uint8_t> cascadeBytes(int32_t depth, const std::vector<CascadeTree>& trees) {
  std::vector<uint8_t> bytes(8, 0);
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  };
  const auto putFloat = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(v);
  };
  put32(uint32_t(depth));
  put32(uint32_t(trees.size()));
  for (const CascadeTree& tree : trees) {
    for (const int8_t t : tree.tests) bytes.push_back(uint8_t(t));
    for (const float leaf : tree.leaves) putFloat(leaf);
    putFloat(tree.threshold);
  }
  return bytes;
}

// Every window passes with the score 1.
inline std::vector<uint8_t> acceptAllCascade() {
  return cascadeBytes(1, {{{0, 0, 0, 0}, {1, 1}, 0}});
}

// No window passes.
inline std::vector<uint8_t> rejectAllCascade() {
  return cascadeBytes(1, {{{0, 0, 0, 0}, {0, 0}, 1}});
}

// Eight trees of depth 1 that alternate: the even ones pass when the pixel above the centre is
// at most the one below it (p1 <= p2), the odd ones when the pixel left of the centre is brighter
// than the one right of it (p1 > p2), at 1/4, 3/16, 1/8 and 1/16 of the side. A flat window fails
// the second tree; a passing window scores 0.5.
inline std::vector<uint8_t> selectiveCascade() {
  std::vector<CascadeTree> trees;
  for (int t = 0; t < 8; ++t) {
    const int8_t d = int8_t(64 - 16 * (t / 2));
    const bool isEven = t % 2 == 0;
    trees.push_back({isEven ? std::vector<int8_t>{int8_t(-d), 0, d, 0}
                            : std::vector<int8_t>{0, int8_t(-d), 0, d},
                     isEven ? std::vector<float>{-1, 1} : std::vector<float>{1, -1},
                     float(t) - 0.5f});
  }
  return cascadeBytes(1, trees);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace halvard::sensitive_data::testing
