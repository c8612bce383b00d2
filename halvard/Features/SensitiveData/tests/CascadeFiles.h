// Face cascade files written by the tests: the bytes of a cascade of given trees, an accept-all
// cascade and a selective one whose two trees pass only a window darker above and to the right
// of its centre (a flat window fails).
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

// Tree 1 passes when the pixel a quarter side above the centre is at most the one below it
// (p1 <= p2); tree 2 when the one a quarter side to the left is brighter than the one to the
// right (p1 > p2). A passing window scores 0.5.
inline std::vector<uint8_t> selectiveCascade() {
  return cascadeBytes(1, {{{-64, 0, 64, 0}, {-1, 1}, 0}, {{0, -64, 0, 64}, {1, -1}, 1.5f}});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace halvard::sensitive_data::testing
