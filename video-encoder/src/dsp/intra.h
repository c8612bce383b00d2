// dsp::intra: Intra 16x16 luma and 8x8 chroma predictors, and the reference-sample filter of
// Intra 8x8 (ITU-T H.264 clauses 8.3.3, 8.3.4 and 8.3.2.2.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace video_encoder::dsp {

// The neighbourhood of one 4x4 or 8x8 intra block. When has_top_right is false the builder
// fills the above-right half of top with copies of the last sample above the block.
struct IntraEdges {
  bool has_top = false;
  bool has_left = false;
  bool has_top_left = false;
  bool has_top_right = false;
  uint8_t top[16] = {};
  uint8_t left[8] = {};
  uint8_t top_left = 0;
};

// The neighbourhood of a 16x16 luma block or of one 8x8 chroma block (runs of 16 or 8).
struct EdgeRefs {
  std::span<const uint8_t> top;
  std::span<const uint8_t> left;
  uint8_t top_left = 0;
  bool has_top = false;
  bool has_left = false;
};

namespace intra {

// Modes: 0 vertical, 1 horizontal, 2 DC, 3 plane.
void pred16x16(int mode, const EdgeRefs& e, std::span<uint8_t> dst, size_t stride);
// Modes: 0 DC, 1 horizontal, 2 vertical, 3 plane; one plane of 4:2:0 chroma.
void pred_chroma8x8(int mode, const EdgeRefs& e, std::span<uint8_t> dst, size_t stride);
// A copy of the record with its samples filtered for Intra 8x8 prediction.
IntraEdges filter8x8_edge(const IntraEdges& e);

}  // namespace intra
}  // namespace video_encoder::dsp
