// The refiner's carried edges: the item's ink rows as the present frame shows them, where each
// frame of the edge's span shows them (up or down the whole frame, in the item's columns), and
// the frame at which none of them shows any more.
#include <halvard/sensitive_data/EdgeRefiner.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace halvard::sensitive_data {

namespace {

// A pixel is ink when it lies this far from the item's ground; two frames' pixels differ when
// they lie this far apart.
constexpr int kInkLevels = 60;
constexpr int kDifferentLevels = 56;
// The rows searched first around the path's place, beyond the item's height.
constexpr int64_t kNearRows = 96;

// Whether the frame shows the ink row unchanged `dy` rows lower: no more than a quarter of its
// ink count of pixels differ.
bool showsRow(const EdgeRefiner::Plane& frame, const EdgeRefiner::InkRow& row, int64_t x0,
              int64_t dy) {
  const int64_t y = row.y + dy;
  const int64_t width = int64_t(row.pixels.size());
  if (y < 0 || y >= frame.heightPx || x0 < 0 || x0 + width > frame.widthPx) return false;
  const uint8_t* line = frame.luma + y * frame.rowBytes + x0;
  const int64_t allowed = row.ink / 4;
  int64_t differing = 0;
  for (int64_t x = 0; x < width; ++x) {
    if (std::abs(int(line[x]) - int(row.pixels[size_t(x)])) > kDifferentLevels &&
        ++differing > allowed) {
      return false;
    }
  }
  return true;
}

}  // namespace

EdgeRefiner::InkTemplate EdgeRefiner::inkTemplate(const GrayImage& crop,
                                                  const geometry::Rectangle& rect) {
  const int64_t ox = int64_t(crop.originPx.x), oy = int64_t(crop.originPx.y);
  const int64_t x0 = std::max(int64_t(std::floor(rect.minX())), ox);
  const int64_t x1 = std::min(int64_t(std::ceil(rect.maxX())), ox + crop.widthPx);
  const int64_t y0 = std::max(int64_t(std::floor(rect.minY())), oy);
  const int64_t y1 = std::min(int64_t(std::ceil(rect.maxY())), oy + crop.heightPx);
  InkTemplate t;
  t.x0 = x0;
  if (x1 - x0 < 8 || y1 <= y0) return t;
  // The ground: the rectangle's most common gray level, under text that covers little of it.
  std::array<int64_t, 256> histogram{};
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) ++histogram[crop.at(y - oy, x - ox)];
  }
  const int ground = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
  for (int64_t y = y0; y < y1; ++y) {
    InkRow row{y, std::vector<uint8_t>(size_t(x1 - x0)), 0};
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t p = crop.at(y - oy, x - ox);
      row.pixels[size_t(x - x0)] = p;
      if (std::abs(int(p) - ground) > kInkLevels) ++row.ink;
    }
    // A row nearly all of which is far from the ground is no row of text but another ground (a
    // bar beside the page that already hides part of the item, say).
    if (row.ink > 0 && 10 * row.ink <= 9 * (x1 - x0)) t.rows.push_back(std::move(row));
  }
  return t;
}

EdgeRefiner::Sighting EdgeRefiner::sight(const InkTemplate& ink, const Plane& frame, double timeMs,
                                         int64_t predictedDy) {
  Sighting best{timeMs, 0, 0};
  if (ink.rows.empty()) return best;
  const int64_t first = -ink.rows.back().y, last = frame.heightPx - 1 - ink.rows.front().y;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  const auto search = [&](int64_t from, int64_t to) {
    for (int64_t dy = std::max(from, first); dy <= std::min(to, last); ++dy) {
      int64_t found = 0;
      for (const InkRow& row : ink.rows) found += showsRow(frame, row, ink.x0, dy) ? 1 : 0;
      if (found == 0 || found < best.rows) continue;
      const int64_t distance = std::llabs(dy - predictedDy);
      if (found > best.rows || distance < bestDistance) {
        best.dy = dy;
        best.rows = found;
        bestDistance = distance;
      }
    }
  };
  // Near the path's place first; the whole frame when the item is not there (the path lags a
  // fast scroll, or the item has gone).
  const int64_t height = ink.rows.back().y - ink.rows.front().y + 1;
  search(predictedDy - height - kNearRows, predictedDy + height + kNearRows);
  if (best.rows == 0) search(first, last);
  return best;
}

int64_t EdgeRefiner::predictedDy(const Edge& edge, double timeMs) {
  if (edge.path.empty()) return 0;
  return int64_t(std::llround(pathPlace(edge.path, timeMs).y -
                              pathPlace(edge.path, double(edge.presentMs)).y));
}

std::optional<EdgeRefiner::FollowedEdge> EdgeRefiner::followedEdge(
    const Edge& edge, std::vector<Sighting> sightings) {
  std::stable_sort(sightings.begin(), sightings.end(),
                   [](const Sighting& a, const Sighting& b) { return a.timeMs < b.timeMs; });
  const double presentMs = double(edge.presentMs);
  auto present = std::min_element(
      sightings.begin(), sightings.end(), [&](const Sighting& a, const Sighting& b) {
        return std::fabs(a.timeMs - presentMs) < std::fabs(b.timeMs - presentMs);
      });
  // The present frame must show the item where it was read.
  if (present == sightings.end() || std::fabs(present->timeMs - presentMs) > 1 ||
      present->rows == 0 || present->dy != 0) {
    return std::nullopt;
  }
  // The frames from the present one towards the bound, in that order.
  std::vector<const Sighting*> walk;
  if (edge.isStart) {
    for (auto it = std::make_reverse_iterator(present); it != sightings.rend(); ++it) {
      walk.push_back(&*it);
    }
  } else {
    for (auto it = present + 1; it != sightings.end(); ++it) walk.push_back(&*it);
  }
  FollowedEdge result;
  const Sighting* lastShown = &*present;
  std::optional<size_t> missedAt;
  std::optional<double> edgeMs;
  for (size_t i = 0; i < walk.size(); ++i) {
    const Sighting& s = *walk[i];
    // Once an edge is found, only a clear sighting (half its rows or more) says the item was
    // only hidden for a while and shows again; before, any of its rows shows it.
    const bool shows = edgeMs ? 2 * s.rows >= present->rows : s.rows > 0;
    if (shows) {
      edgeMs.reset();
      missedAt.reset();
      lastShown = &s;
      result.keyframes.push_back(
          {int64_t(std::floor(s.timeMs)), edge.rect.offsetBy(0, double(s.dy))});
      continue;
    }
    if (edgeMs) continue;
    if (!missedAt) missedAt = i;
    // Two frames in a row without the item, or the last one: the edge, unless it shows again.
    if (i == *missedAt + 1 || i + 1 == walk.size()) {
      edgeMs = edge.isStart ? lastShown->timeMs : walk[*missedAt]->timeMs;
    }
  }
  if (!edgeMs) return std::nullopt;
  result.timeMs = *edgeMs;
  if (edge.isStart) std::reverse(result.keyframes.begin(), result.keyframes.end());
  return result;
}

}  // namespace halvard::sensitive_data
