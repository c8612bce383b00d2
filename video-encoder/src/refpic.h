// refpic::RefPic: a reconstructed picture shared by the pictures that predict from it, with the
// count of its final rows (published by its own coder, awaited by the others), its source picture
// and the co-located motion that direct prediction reads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame.h"
#include "mb.h"

namespace video_encoder::refpic {

// The list-0 motion of one macroblock per 8x8 quadrant (raster order), from the quadrant's outer
// corner 4x4 block: the list-0 vector and index when that index is 0 or more, else list 1's. An
// intra macroblock has zero vectors and indices of -1.
struct ColocatedMb {
  std::array<Mv, 4> mv{};
  std::array<int8_t, 4> ref_idx{-1, -1, -1, -1};
};

// Published row count of a picture that is complete.
inline constexpr int32_t kComplete = 2147483647;

class RefPic {
 public:
  RefPic(frame::PooledFrame frame, frame::PooledFrame source, int32_t poc, int32_t frame_num);

  // Blocks until at least `rows` rows are published.
  void wait(int32_t rows);
  // Raises the published count to `rows` (never lowers it) and wakes every waiter.
  void publish(int32_t rows);
  int32_t rows_done();

  frame::PooledFrame frame;   // the reconstruction
  frame::PooledFrame source;  // the picture it was coded from (with its change stamps)
  std::vector<ColocatedMb> colocated;
  int32_t poc = 0;
  int32_t frame_num = 0;

  // Skipped macroblocks of a non-reference B picture whose samples are not built yet (1 each),
  // with the two references they are built from; empty when nothing is deferred.
  std::vector<uint8_t> skip_marks;
  std::vector<uint8_t> skip_lists;  // per macroblock: bit 0 list 0 used, bit 1 list 1 used
  std::shared_ptr<RefPic> skip_l0, skip_l1;
  // Builds every deferred macroblock; afterwards the frame is the picture a decoder shows.
  void materialize_all();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  int32_t rows_done_ = -64;  // guarded by lock_
};

}  // namespace video_encoder::refpic
