// Row publication of shared reference pictures and the late building of deferred skips.
#include "refpic.h"

#include "enc/picture_coder.h"

namespace video_encoder::refpic {

// Lets the coder of a picture publish its finished rows while others wait for them, and builds
// deferred skipped macroblocks on request. The row count only rises and is guarded by the lock;
// building takes no lock.
RefPic::RefPic(frame::PooledFrame frame_, frame::PooledFrame source_, int32_t poc_,
               int32_t frame_num_)
    : frame(std::move(frame_)), source(std::move(source_)), poc(poc_), frame_num(frame_num_) {}

void RefPic::wait(int32_t rows) {
  std::unique_lock<std::mutex> l(lock_);
  ready_.wait(l, [&] { return rows_done_ >= rows; });
}

void RefPic::publish(int32_t rows) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (rows_done_ >= rows) return;
    rows_done_ = rows;
  }
  ready_.notify_all();
}

int32_t RefPic::rows_done() {
  std::lock_guard<std::mutex> l(lock_);
  return rows_done_;
}

void RefPic::materialize_all() {
  // Nothing here waits for the two references, so their samples must be final by now.
  if (skip_marks.empty()) return;
  const int mb_width = static_cast<int>(frame->y.width / 16);
  for (size_t i = 0; i < skip_marks.size(); ++i) {
    if (skip_marks[i] == 0) continue;
    // Cleared so that a second call does not build the block again.
    skip_marks[i] = 0;
    // With 10 macroblocks a row, index 23 is column 3, row 2: x = 48, y = 32.
    const int x = 16 * (static_cast<int>(i) % mb_width), y = 16 * (static_cast<int>(i) / mb_width);
    const uint8_t lists = skip_lists[i];
    if (lists == 1) {
      enc::copy_mb(*frame, *skip_l0->frame, x, y);
    } else if (lists == 2) {
      enc::copy_mb(*frame, *skip_l1->frame, x, y);
    } else {
      enc::avg_mb(*frame, *skip_l0->frame, *skip_l1->frame, x, y);
    }
  }
}

}  // namespace video_encoder::refpic
