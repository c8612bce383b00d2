// dsp::intra_gather: Intra 4x4 and 8x8 directional prediction by gathering from a small array of
// every value the nine modes can produce, through index tables built once per process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dsp/intra.h"

namespace video_encoder::dsp::intra_gather {

// The nine index tables of one block size: tab[mode][y * n + x].
using Tables = std::array<std::vector<uint8_t>, 9>;
Tables build_tab(int n);
// The process-wide tables for n = 4 and n = 8, built on first use.
const Tables& tabs(int n);

struct PredSrc {
  std::array<uint8_t, 80> samples{};
  int n = 4;
  bool has_top = false;
  bool has_left = false;
  bool has_top_left = false;

  // From a block's edges (already filtered for n = 8).
  static PredSrc make(const IntraEdges& e, int n);
  // dst[y * stride + x] = samples[table[mode][y * n + x]].
  void predict_scalar(int mode, std::span<uint8_t> dst, size_t stride) const;
  // The same through the kernel table.
  void predict(int mode, std::span<uint8_t> dst, size_t stride) const;
};

// (best mode, its cost) over the modes in mask (bit m for mode m): SATD (4x4) or SA8D (8x8)
// plus factor for the predicted mode and 4 x factor for the others; ties keep the lower mode.
std::pair<int, int32_t> intra_nxn_best(const PredSrc& p, std::span<const uint8_t> src,
                                       size_t src_stride, uint32_t mask, int predicted_mode,
                                       int32_t factor);

}  // namespace video_encoder::dsp::intra_gather
