/*
 * Reduces a colour histogram to a palette. Each occupied cell becomes an item, its mean colour in
 * Oklab weighted by its pixel count; splitByVariance cuts the items into boxes, and refineByKmeans
 * moves the box means towards better centres. Both steps are skipped when the items already fit in
 * maxColors. A box is a half-open index range into items plus running sums, and splitting reorders
 * items in place, so the ranges are valid only for that vector in its current order.
 */
#include "gif_encoder/PaletteBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gif_encoder/ColorMath.h"
#include "gif_encoder/ParallelLoop.h"

namespace halvard::gif {

namespace {

// Fixed rather than tied to the thread count, so the float sums are added in the same order and
// the result does not vary with the number of threads.
constexpr int kKmeansChunks = 16;

float component(const Float3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The sRGB decode of a fractional channel mean; the formula of ColorMath's table.
float decodeMean(float mean) {
  const float c = mean / 255.0f;
  if (c <= 0.04045f) return c / 12.92f;
  // A mean of 127.5 gives c = 0.5 and a result of about 0.214.
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Sums the items afresh rather than subtracting from the parent box, so rounding errors do not
// build up from split to split.
PaletteBuilder::Box makeBox(const std::vector<PaletteBuilder::Item>& items, int start, int end) {
  PaletteBuilder::Box box;
  box.start = start;
  box.end = end;
  for (int i = start; i < end; ++i) {
    const auto& item = items[i];
    const float w = item.weight;
    box.weight += w;
    box.sum.x += item.lab.x * w;
    box.sum.y += item.lab.y * w;
    box.sum.z += item.lab.z * w;
    box.sumSquares.x += (item.lab.x * item.lab.x) * w;
    box.sumSquares.y += (item.lab.y * item.lab.y) * w;
    box.sumSquares.z += (item.lab.z * item.lab.z) * w;
  }
  return box;
}

// Weighted squared error around the mean, from the sums alone. On one axis, weights 1 and 3 at 0
// and 1 give 3 - 9 / 4 = 0.75. The weight must not be zero; callers check that first.
float sse(float weight, const Float3& sum, const Float3& sumSquares) {
  const float u0 = sumSquares.x - (sum.x * sum.x) / weight;
  const float u1 = sumSquares.y - (sum.y * sum.y) / weight;
  const float u2 = sumSquares.z - (sum.z * sum.z) / weight;
  return (u0 + u1) + u2;
}

float boxError(const PaletteBuilder::Box& box) {
  if (box.weight <= 0) return 0;
  return sse(box.weight, box.sum, box.sumSquares);
}

// Partial sums of one chunk for one centre. The heaviest item is kept so that the merge can snap
// the centre to a real colour.
struct ClusterAccumulator {
  Float3 sum;
  float weight = 0;
  float heaviestWeight = 0;
  Float3 heaviestLab;
};

}  // namespace

std::shared_ptr<const Palette> PaletteBuilder::build(const ColorHistogram& histogram, int maxColors,
                                                     int kmeansIterations, ParallelLoop* loop) {
  std::vector<Item> items;
  items.reserve(65536);
  for (int cell = 0; cell < ColorHistogram::kCellCount; ++cell) {
    const uint64_t n = histogram.count(cell);
    if (n == 0) continue;
    const auto& sum = histogram.sum(cell);
    Float3 linear;
    // Dividing in double keeps large counts and sums from being rounded before the mean is taken.
    // The mean is taken over sRGB values and decoded afterwards.
    linear.x = decodeMean(static_cast<float>(static_cast<double>(sum[0]) / static_cast<double>(n)));
    linear.y = decodeMean(static_cast<float>(static_cast<double>(sum[1]) / static_cast<double>(n)));
    linear.z = decodeMean(static_cast<float>(static_cast<double>(sum[2]) / static_cast<double>(n)));
    items.push_back({ColorMath::oklab(linear), static_cast<float>(n)});
  }

  std::vector<Float3> centers;
  if (maxColors < static_cast<int>(items.size())) {
    centers = splitByVariance(items, maxColors);
    centers = refineByKmeans(items, std::move(centers), kmeansIterations, loop);
  } else {
    centers.reserve(items.size());
    for (const auto& item : items) centers.push_back(item.lab);
  }

  std::vector<Rgb> colors;
  colors.reserve(centers.size());
  for (const auto& center : centers) {
    const Float3 linear = ColorMath::linearFromOklab(center);
    colors.push_back({ColorMath::linearToSrgbByte(linear.x), ColorMath::linearToSrgbByte(linear.y),
                      ColorMath::linearToSrgbByte(linear.z)});
  }
  return std::make_shared<const Palette>(std::move(colors));
}

// Repeatedly splits the box with the largest error. The result can hold fewer than maxColors
// centres, and a maxColors below 2 gives the single overall mean.
std::vector<Float3> PaletteBuilder::splitByVariance(std::vector<Item>& items, int maxColors) {
  std::vector<Box> boxes;
  boxes.push_back(makeBox(items, 0, static_cast<int>(items.size())));
  if (maxColors >= 2) {
    while (static_cast<int>(boxes.size()) < maxColors) {
      int chosen = -1;
      float chosenError = 0;
      for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
        // A box with one item cannot be split.
        if (boxes[i].end - boxes[i].start < 2) continue;
        const float e = boxError(boxes[i]);
        if (chosen < 0 || e > chosenError) {
          chosen = i;
          chosenError = e;
        }
      }
      if (chosen < 0) break;
      const Box box = boxes[chosen];
      // No error left means that further splits gain nothing. The negated test also stops on a
      // NaN.
      if (box.weight <= 0 || !(chosenError > 0)) break;

      const float v0 =
          box.sumSquares.x / box.weight - (box.sum.x / box.weight) * (box.sum.x / box.weight);
      const float v1 =
          box.sumSquares.y / box.weight - (box.sum.y / box.weight) * (box.sum.y / box.weight);
      const float v2 =
          box.sumSquares.z / box.weight - (box.sum.z / box.weight) * (box.sum.z / box.weight);
      // Cut along the axis with the greatest variance; ties prefer x, then y.
      const int axis = (v0 >= v1 && v0 >= v2) ? 0 : (v1 >= v2 ? 1 : 2);
      // Only this box's range is sorted, so the ranges of the other boxes stay valid. Stability
      // keeps items with equal components in a repeatable order.
      std::stable_sort(items.begin() + box.start, items.begin() + box.end,
                       [axis](const Item& a, const Item& b) {
                         return component(a.lab, axis) < component(b.lab, axis);
                       });

      float wl = 0;
      Float3 sl, ql;
      int bestK = -1;
      float bestCost = 0;
      // k is the first index of the right half. The left sums grow by one item per step and the
      // right ones follow by subtraction, so one pass prices every cut. Equal weights at 0, 0 and
      // 1 cost 0.5 for the first cut and 0 for the second, which wins.
      for (int k = box.start + 1; k < box.end; ++k) {
        const Item& item = items[k - 1];
        const float w = item.weight;
        wl += w;
        sl.x += item.lab.x * w;
        sl.y += item.lab.y * w;
        sl.z += item.lab.z * w;
        ql.x += (item.lab.x * item.lab.x) * w;
        ql.y += (item.lab.y * item.lab.y) * w;
        ql.z += (item.lab.z * item.lab.z) * w;
        const float wr = box.weight - wl;
        // Float rounding can leave nothing on the right, and sse would then divide by zero or a
        // negative weight.
        if (wr <= 0) continue;
        const Float3 sr{box.sum.x - sl.x, box.sum.y - sl.y, box.sum.z - sl.z};
        const Float3 qr{box.sumSquares.x - ql.x, box.sumSquares.y - ql.y, box.sumSquares.z - ql.z};
        const float cost = sse(wl, sl, ql) + sse(wr, sr, qr);
        if (bestK < 0 || cost < bestCost) {
          bestK = k;
          bestCost = cost;
        }
      }
      // If each cut was skipped, split off one item, so that both halves are non-empty and the
      // loop still advances.
      if (bestK < 0) bestK = box.start + 1;
      boxes[chosen] = makeBox(items, box.start, bestK);
      boxes.push_back(makeBox(items, bestK, box.end));
    }
  }
  std::vector<Float3> centers;
  centers.reserve(boxes.size());
  for (const auto& box : boxes) {
    centers.push_back({box.sum.x / box.weight, box.sum.y / box.weight, box.sum.z / box.weight});
  }
  return centers;
}

// Runs the given number of rounds without testing for convergence: assign each item to its nearest
// centre, then move the centres. Zero rounds return the centres unchanged.
std::vector<Float3> PaletteBuilder::refineByKmeans(const std::vector<Item>& items,
                                                   std::vector<Float3> centers, int iterations,
                                                   ParallelLoop* loop) {
  const int n = static_cast<int>(items.size());
  const int k = static_cast<int>(centers.size());
  if (iterations <= 0 || k == 0) return centers;
  ParallelLoop& pool = loop ? *loop : ParallelLoop::shared();
  // Rounded up so that the chunks cover all items: 100 items give chunks of 7, where chunk 14
  // holds the last two and chunk 15 is empty.
  const int chunk = (n + kKmeansChunks - 1) / kKmeansChunks;
  // Each chunk owns k consecutive entries, so threads never write to the same one. The centres are
  // only read during the parallel part.
  std::vector<ClusterAccumulator> acc(static_cast<size_t>(kKmeansChunks) * k);

  for (int iteration = 0; iteration < iterations; ++iteration) {
    std::fill(acc.begin(), acc.end(), ClusterAccumulator{});
    pool.run(kKmeansChunks, [&](int j) {
      ClusterAccumulator* mine = &acc[static_cast<size_t>(j) * k];
      const int end = std::min((j + 1) * chunk, n);
      for (int i = j * chunk; i < end; ++i) {
        const Item& item = items[i];
        int best = 0;
        float bestD = ColorMath::distanceSquared(item.lab, centers[0]);
        for (int c = 1; c < k; ++c) {
          const float d = ColorMath::distanceSquared(item.lab, centers[c]);
          if (d < bestD) {
            bestD = d;
            best = c;
          }
        }
        ClusterAccumulator& a = mine[best];
        const float w = item.weight;
        a.sum.x += item.lab.x * w;
        a.sum.y += item.lab.y * w;
        a.sum.z += item.lab.z * w;
        a.weight += w;
        if (w > a.heaviestWeight) {
          a.heaviestWeight = w;
          a.heaviestLab = item.lab;
        }
      }
    });
    for (int c = 0; c < k; ++c) {
      ClusterAccumulator total;
      // Merged in chunk order, whichever thread finished first, to keep the sums repeatable.
      for (int j = 0; j < kKmeansChunks; ++j) {
        const ClusterAccumulator& a = acc[static_cast<size_t>(j) * k + c];
        total.sum.x += a.sum.x;
        total.sum.y += a.sum.y;
        total.sum.z += a.sum.z;
        total.weight += a.weight;
        if (a.heaviestWeight > total.heaviestWeight) {
          total.heaviestWeight = a.heaviestWeight;
          total.heaviestLab = a.heaviestLab;
        }
      }
      // A centre that attracted no items keeps its position.
      if (total.weight > 0) {
        // An item with at least half the cluster's weight sets the centre, so a dominant colour is
        // not blurred by its neighbours: weights 6, 2 and 2 snap to the first, while 4, 3 and 3
        // take the mean.
        if (total.heaviestWeight >= 0.5f * total.weight) {
          centers[c] = total.heaviestLab;
        } else {
          centers[c] = {total.sum.x / total.weight, total.sum.y / total.weight,
                        total.sum.z / total.weight};
        }
      }
    }
  }
  return centers;
}

}  // namespace halvard::gif
