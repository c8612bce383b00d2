// lookahead: half-resolution pictures and their cost analysis (intra and inter costs per 8x8
// lowres block, motion vectors), the cost of a picture coded as B, AQ weighting and MB-tree.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "frame.h"

namespace video_encoder::lookahead {

// A picture's luma at half resolution (8 samples per macroblock each way), 32-sample border.
struct Lowres {
  frame::Plane plane;

  // A zeroed plane for a picture of mb_cols x mb_rows macroblocks.
  static Lowres make(size_t mb_cols, size_t mb_rows);
  // Fills lowres rows 8 * first_mb_row .. 8 * end_mb_row from 2x2 averages of a full picture.
  void downscale_rows(const frame::Plane& luma, size_t first_mb_row, size_t end_mb_row);
};

// Lowres pictures recycled: one is handed back when its last holder lets go (its samples are
// then overwritten by the next picture's downscale and border fill).
class LowresPool : public std::enable_shared_from_this<LowresPool> {
 public:
  static std::shared_ptr<LowresPool> make(size_t mb_cols, size_t mb_rows);
  std::shared_ptr<Lowres> get();

 private:
  LowresPool(size_t mb_cols, size_t mb_rows) : cols_(mb_cols), rows_(mb_rows) {}
  std::mutex mu_;
  std::vector<std::unique_ptr<Lowres>> free_;  // guarded by mu_
  const size_t cols_, rows_;
};

struct Mv {
  int16_t x = 0, y = 0;
  bool operator==(const Mv&) const = default;
};

// The analysis of one picture against the picture before it.
struct FrameAnalysis {
  std::vector<uint32_t> intra_costs;
  std::vector<uint32_t> inter_costs;  // the smaller of inter and intra
  std::vector<Mv> mvs;                // into the previous picture, lowres samples
  std::vector<float> qp_offsets;      // the AQ offsets applied, empty until apply_aq
  uint64_t inter_sum = 0;
  uint64_t intra_sum = 0;
  float intra_share = 0;
  uint64_t cols = 0, rows = 0;

  // Weights the costs by per-block AQ offsets; offsets of the wrong length change nothing.
  void apply_aq(std::vector<float> offsets);
};

// Whether the 8x8 blocks at (x, y) of both planes are equal.
bool same8(const frame::Plane& a, const frame::Plane& b, int x, int y);
// Best vector (and its SAD) of the block at (x, y) of cur in ref, from two predictors and at most
// two refinement passes.
std::pair<Mv, uint32_t> search8(const frame::Plane& cur, const frame::Plane& ref, int x, int y,
                                Mv p0, Mv p1);
FrameAnalysis analyse_ext(const Lowres& cur, const Lowres* prev, int32_t range, bool fast);
// Cost of cur coded as B between past and future (a checkerboard of blocks, doubled).
uint64_t b_cost(const Lowres& cur, const Lowres& past, const Lowres& future);
// QP offsets (0 or negative) of the first analysis' blocks from the blocks of the pictures after
// it that predict from them.
std::vector<float> mbtree_offsets(const std::vector<std::shared_ptr<const FrameAnalysis>>& a,
                                  float strength);

}  // namespace video_encoder::lookahead
