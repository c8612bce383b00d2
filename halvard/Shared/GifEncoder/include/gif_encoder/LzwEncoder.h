// LzwEncoder: GIF LZW image data for one frame, lossless or lossy within per-pixel budgets.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gif_encoder/LzwTolerance.h"

namespace halvard::gif {

// Keeps its dictionary tables allocated across frames; each encode starts a fresh dictionary.
// One thread at a time.
class LzwEncoder {
 public:
  LzwEncoder();

  // Appends the minimum code size (8), the data sub-blocks and the terminator to out. With a
  // tolerance, indices replaced by the lossy matching are written back into indices.
  void encode(std::span<uint8_t> indices, const LzwTolerance* tolerance, std::vector<uint8_t>& out);

 private:
  void resetDictionary(bool allChildren);

  std::unique_ptr<int32_t[]> keys_;         // 8192 hash slots: prefix * 256 + index, -1 empty
  std::unique_ptr<int16_t[]> codes_;        // 8192: code of the string in the same slot
  std::unique_ptr<int16_t[]> firstChild_;   // 4096: newest code extending a code, -1 none
  std::unique_ptr<int16_t[]> nextSibling_;  // 4096: next older code with the same prefix
  std::unique_ptr<uint8_t[]> suffix_;       // 4096: last index of each string code
};

}  // namespace halvard::gif
