/*
 * Precomputes, for each of 64 x 64 x 64 RGB cells, the two palette entries closest to the cell's
 * centre in Oklab. PixelMapper then compares just these two instead of searching the whole palette
 * for each pixel.
 */
#include "gif_encoder/NearestColorTable.h"

#include <algorithm>
#include <limits>

#include "gif_encoder/ColorMath.h"
#include "gif_encoder/ParallelLoop.h"

namespace halvard::gif {

NearestColorTable::NearestColorTable(const Palette& palette, ParallelLoop* loop)
    : candidates_(new std::array<uint8_t, 2>[ColorHistogram::kCellCount]()) {
  const int count = std::min(palette.count(), 256);
  const Float3* labs = palette.oklab();
  ParallelLoop& pool = loop ? *loop : ParallelLoop::shared();
  // Each i fills its own slice of 4096 cells, so the threads need no lock.
  pool.run(64, [&](int i) {
    for (int j = 0; j < 64; ++j) {
      for (int k = 0; k < 64; ++k) {
        const Float3 lab =
            ColorMath::oklab(static_cast<uint8_t>(4 * i + 2), static_cast<uint8_t>(4 * j + 2),
                             static_cast<uint8_t>(4 * k + 2));
        float best = std::numeric_limits<float>::infinity();
        float second = best;
        int bestIndex = 0;
        int secondIndex = 0;
        for (int p = 0; p < count; ++p) {
          const float d = ColorMath::distanceSquared(lab, labs[p]);
          // Strict comparison gives ties to the lower index. With a single colour both candidates
          // are 0.
          if (d < best) {
            second = best;
            secondIndex = bestIndex;
            best = d;
            bestIndex = p;
          } else if (d < second) {
            second = d;
            secondIndex = p;
          }
        }
        // Cell (1, 2, 3) lands at 4096 + 128 + 3 = 4227.
        candidates_[i * 4096 + j * 64 + k] = {static_cast<uint8_t>(bestIndex),
                                              static_cast<uint8_t>(secondIndex)};
      }
    }
  });
}

}  // namespace halvard::gif
