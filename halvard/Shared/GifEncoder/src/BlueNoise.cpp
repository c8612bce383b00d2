/*
 * Builds a 64x64 threshold map by void-and-cluster: seeded random points are moved until they are
 * evenly spread, then every cell is ranked by the order in which it leaves or joins the pattern.
 * An energy field, the sum of one kernel per set point, tells crowded places from empty ones, so
 * each change of a pattern bit must go with a matching addPoint or removePoint. The ranks become
 * thresholds, computed once and then shared.
 */
#include "gif_encoder/BlueNoise.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "SplitMix64.h"

namespace halvard::gif {

namespace {

constexpr int kCells = 4096;
constexpr int kInitialPoints = kCells / 10;  // 409
constexpr uint64_t kSeed = BlueNoise::kSeed;

using Field = std::vector<float>;
using Pattern = std::vector<uint8_t>;

// Gaussian with a sigma of 1.5 cells (2 * 1.5^2 = 4.5). Distances wrap round the edges, so dx = 63
// counts as 1 and the finished map tiles without seams.
Field makeKernel() {
  Field kernel(kCells);
  for (int dy = 0; dy < 64; ++dy) {
    for (int dx = 0; dx < 64; ++dx) {
      const int ey = std::min(dy, 64 - dy);
      const int ex = std::min(dx, 64 - dx);
      const float q = static_cast<float>(ex * ex + ey * ey);
      kernel[dy * 64 + dx] = std::exp(q / -4.5f);
    }
  }
  return kernel;
}

void addPoint(Field& energy, const Field& kernel, int p) {
  const int row = p >> 6, column = p & 63;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The mask wraps negative offsets as well: x = 0 with column = 63 gives -63 & 63 = 1.
      const int k = ((y - row) & 63) * 64 + ((x - column) & 63);
      energy[y * 64 + x] = kernel[k] + energy[y * 64 + x];
    }
  }
}

void removePoint(Field& energy, const Field& kernel, int p) {
  const int row = p >> 6, column = p & 63;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int k = ((y - row) & 63) * 64 + ((x - column) & 63);
      energy[y * 64 + x] = energy[y * 64 + x] - kernel[k];
    }
  }
}

// The first set point with the largest energy.
int tightestCluster(const Pattern& pattern, const Field& energy) {
  int best = -1;
  float bestEnergy = -std::numeric_limits<float>::infinity();
  for (int p = 0; p < kCells; ++p) {
    if (pattern[p] && (best < 0 || energy[p] > bestEnergy)) {
      best = p;
      bestEnergy = energy[p];
    }
  }
  return best;
}

// The first clear point with the smallest energy.
int largestVoid(const Pattern& pattern, const Field& energy) {
  int best = -1;
  float bestEnergy = std::numeric_limits<float>::infinity();
  for (int p = 0; p < kCells; ++p) {
    if (!pattern[p] && (best < 0 || energy[p] < bestEnergy)) {
      best = p;
      bestEnergy = energy[p];
    }
  }
  return best;
}

}  // namespace

std::array<float, 4096> BlueNoise::generate() {
  const Field kernel = makeKernel();
  Field energy(kCells, 0.0f);
  Pattern pattern(kCells, 0);

  // SplitMix64 draws place the initial points.
  SplitMix64 random(kSeed);
  int placed = 0;
  while (placed < kInitialPoints) {
    const int p = static_cast<int>(random.next() & 4095);
    // A cell drawn twice is drawn again, so exactly 409 distinct cells get set.
    if (pattern[p]) continue;
    pattern[p] = 1;
    addPoint(energy, kernel, p);
    ++placed;
  }

  // Relax: move the tightest cluster into the largest void until it would return to itself.
  for (;;) {
    const int c = tightestCluster(pattern, energy);
    pattern[c] = 0;
    removePoint(energy, kernel, c);
    const int v = largestVoid(pattern, energy);
    // The emptiest place is the one just vacated, so no move improves the spread. The point goes
    // back to keep the count at 409.
    if (v == c) {
      pattern[c] = 1;
      addPoint(energy, kernel, c);
      break;
    }
    pattern[v] = 1;
    addPoint(energy, kernel, v);
  }

  std::vector<int> rank(kCells, 0);
  {
    // Ranks 408 down to 0 are found by emptying copies, because the loop after this block grows
    // the untouched pattern from 409 points.
    Pattern pattern2 = pattern;
    Field energy2 = energy;
    for (int r = kInitialPoints - 1; r >= 0; --r) {
      const int c = tightestCluster(pattern2, energy2);
      pattern2[c] = 0;
      removePoint(energy2, kernel, c);
      rank[c] = r;
    }
  }
  for (int r = kInitialPoints; r < kCells; ++r) {
    const int v = largestVoid(pattern, energy);
    pattern[v] = 1;
    addPoint(energy, kernel, v);
    rank[v] = r;
  }

  std::array<float, 4096> thresholds{};
  for (int p = 0; p < kCells; ++p) {
    // The factor is 1/4096 and the half centres each step: rank 0 gives about 0.00012 and rank
    // 4095 about 0.99988, so no threshold reaches 0 or 1.
    thresholds[p] = (static_cast<float>(rank[p]) + 0.5f) * 0.000244140625f;
  }
  return thresholds;
}

const std::array<float, 4096>& BlueNoise::thresholds() {
  static const std::array<float, 4096> map = generate();
  return map;
}

}  // namespace halvard::gif
