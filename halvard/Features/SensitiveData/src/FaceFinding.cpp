/*
 * Finds faces in a gray image and returns a square cover for each. findFaces picks regions with
 * photo-like tiles, looks each up in a process-wide cache keyed by its pixels, and on a miss
 * combines the Pico cascade with the platform detector. Large regions go to the detector whole and
 * again around cascade candidates; small ones reach it only if the cascade proposes a face. The
 * active FaceSearch can be replaced at run time, and the free functions at the end forward to it.
 * The active search, the cache and the statistics have separate locks.
 */
#include <halvard/sensitive_data/FaceCovers.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/FaceFollower.h>
#include <halvard/sensitive_data/Tracker.h>

#include <platform/vision/FaceRectangles.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace halvard::sensitive_data {

namespace {

using geometry::Rectangle;

std::mutex& searchLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const FaceSearch> defaultSearch() {
  return std::make_shared<VisionFaceSearch>(platform::vision::HaarFaceRectangles::shared());
}

std::shared_ptr<const FaceSearch>& currentSearch() {
  static std::shared_ptr<const FaceSearch> search = defaultSearch();
  return search;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A sequence of values folded into one well-mixed 64-bit value.
class Hasher {
 public:
  void add(int64_t value) { state_ = mix(state_ ^ mix(uint64_t(value))); }
  int64_t result() const { return int64_t(mix(state_)); }

 private:
  uint64_t state_ = 0x5EED5EED5EED5EEDull;
};

bool contains(const Rectangle& rect, double x, double y) {
  return !rect.isNull() && x >= rect.minX() && x <= rect.maxX() && y >= rect.minY() &&
         y <= rect.maxY();
}

constexpr int64_t kTilePx = 32;

// Takes every second pixel both ways, 256 per tile, into 32 bins of 8 gray levels. A photo tile
// needs at least 7 bins with 6 or more samples, so a tile of two flat colours fails with 2. The
// tile must lie wholly inside the image, which photoRegions ensures by rounding its tile counts
// down.
bool isPhotoTile(const GrayImage& image, int64_t tileX, int64_t tileY) {
  int histogram[32] = {};
  for (int64_t y = 0; y < kTilePx; y += 2) {
    for (int64_t x = 0; x < kTilePx; x += 2) {
      ++histogram[image.at(tileY * kTilePx + y, tileX * kTilePx + x) / 8];
    }
  }
  return std::count_if(std::begin(histogram), std::end(histogram), [](int n) { return n >= 6; }) >=
         7;
}

}  // namespace

const FaceSearch& faceSearch() {
  std::lock_guard<std::mutex> hold(searchLock());
  return *currentSearch();
}

void setFaceSearch(std::shared_ptr<const FaceSearch> search) {
  std::lock_guard<std::mutex> hold(searchLock());
  // A null argument installs a newly built default search, so the current pointer is not left
  // empty.
  currentSearch() = search ? std::move(search) : defaultSearch();
}

FaceSearchStats& faceSearchStats() {
  static FaceSearchStats stats;
  return stats;
}

FaceSearchCache& faceSearchCache() {
  static FaceSearchCache cache;
  return cache;
}

// The origin is part of the key because cached faces are stored in full-image coordinates, so the
// same pixels at another position must not count as a hit.
int64_t FaceSearchCache::key(const GrayImage& image) {
  Hasher hasher;
  hasher.add(int64_t(image.originPx.x));
  hasher.add(int64_t(image.originPx.y));
  hasher.add(image.widthPx);
  hasher.add(image.heightPx);
  // Each 8 by 8 block adds the sum of 16 samples. Only whole blocks count: at width 20 they start
  // at 0 and 8, and the last 4 columns enter the key only through the width.
  for (int64_t y0 = 0; y0 < image.heightPx - 7; y0 += 8) {
    for (int64_t x0 = 0; x0 < image.widthPx - 7; x0 += 8) {
      int64_t sum = 0;
      for (int64_t y = y0; y < y0 + 8; y += 2) {
        for (int64_t x = x0; x < x0 + 8; x += 2) sum += image.at(y, x);
      }
      hasher.add(sum);
    }
  }
  return hasher.result();
}

// Joins photo tiles that share an edge by flood fill and returns their bounding boxes in
// full-image coordinates. Boxes of separate groups can overlap once grown, so callers may meet a
// face twice.
std::vector<Rectangle> photoRegions(const GrayImage& image) {
  if (image.widthPx < kTilePx || image.heightPx < kTilePx) return {};
  const int64_t columns = image.widthPx / kTilePx, rows = image.heightPx / kTilePx;
  std::vector<uint8_t> photo(size_t(columns * rows), 0), visited(photo.size(), 0);
  for (int64_t ty = 0; ty < rows; ++ty) {
    for (int64_t tx = 0; tx < columns; ++tx)
      photo[size_t(ty * columns + tx)] = isPhotoTile(image, tx, ty);
  }
  const Rectangle whole(image.originPx.x, image.originPx.y, double(image.widthPx),
                        double(image.heightPx));
  std::vector<Rectangle> regions;
  for (int64_t start = 0; start < columns * rows; ++start) {
    if (!photo[size_t(start)] || visited[size_t(start)]) continue;
    visited[size_t(start)] = 1;
    std::vector<int64_t> stack{start};
    int64_t minX = start % columns, maxX = minX, minY = start / columns, maxY = minY;
    while (!stack.empty()) {
      const int64_t tile = stack.back();
      stack.pop_back();
      const int64_t tx = tile % columns, ty = tile / columns;
      minX = std::min(minX, tx), maxX = std::max(maxX, tx);
      minY = std::min(minY, ty), maxY = std::max(maxY, ty);
      const int64_t neighbours[4][2] = {{tx - 1, ty}, {tx + 1, ty}, {tx, ty - 1}, {tx, ty + 1}};
      for (const auto& n : neighbours) {
        if (n[0] < 0 || n[0] >= columns || n[1] < 0 || n[1] >= rows) continue;
        const size_t at = size_t(n[1] * columns + n[0]);
        if (!photo[at] || visited[at]) continue;
        // Marked when pushed, not when popped, so a tile with several photo neighbours enters the
        // stack once.
        visited[at] = 1;
        stack.push_back(n[1] * columns + n[0]);
      }
    }
    // The box grows by one tile on every side, to take in the plainer tiles around the photo. Tile
    // columns 2 to 4 start at (2 - 1) * 32 = 32 and are (4 - 2 + 3) * 32 = 160 wide, which covers
    // columns 1 to 5.
    const Rectangle grown(double((minX - 1) * kTilePx) + image.originPx.x,
                          double((minY - 1) * kTilePx) + image.originPx.y,
                          double((maxX - minX + 3) * kTilePx), double((maxY - minY + 3) * kTilePx));
    regions.push_back(grown.intersection(whole));
  }
  return regions;
}

// Scans a copy enlarged three times each way, so 80 by 60 is scanned at 240 by 180, and tells only
// whether a window was found. The recorded time leaves out the resizing.
bool isFaceProposed(const GrayImage& image, const PicoCascade& cascade) {
  const int64_t w = 3 * image.widthPx, h = 3 * image.heightPx;
  std::vector<uint8_t> enlarged(size_t(w * h), 0);
  if (w > 0 && h > 0) {
    platform::vision::resizeGrayCubic({image.data(), image.widthPx, image.heightPx}, w, h,
                                      enlarged.data());
  }
  const auto start = std::chrono::steady_clock::now();
  const bool proposed = hasFaceWindow(cascade, enlarged.data(), w, w, h, 36);
  const double seconds = secondsSince(start);
  FaceSearchStats& stats = faceSearchStats();
  std::lock_guard<std::mutex> hold(stats.lock);
  stats.picoSeconds += seconds;
  return proposed;
}

// A 40 by 60 face at (100, 100) has its centre at (120, 130) and gets a side of 1.25 * 60 = 75,
// starting at (82.5, 92.5). The square is not clipped to the image.
Rectangle faceCover(const Rectangle& face) {
  const double side = 1.25 * std::max(face.width(), face.height());
  const double cx = face.minX() + face.width() / 2, cy = face.minY() + face.height() / 2;
  return Rectangle(cx - side / 2, cy - side / 2, side, side);
}

VisionFaceSearch::VisionFaceSearch(
    std::shared_ptr<const platform::vision::FaceRectangleDetector> faces)
    : faces_(std::move(faces)) {}

std::vector<Rectangle> VisionFaceSearch::visionFaces(const GrayImage& image) const {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::vector<platform::vision::NormalizedBox>> boxes;
  if (faces_ && image.bytes) {
    boxes = faces_->detect({image.data(), image.widthPx, image.heightPx});
  }
  std::vector<Rectangle> rects;
  const double w = double(image.widthPx), h = double(image.heightPx);
  for (const auto& box : boxes.value_or(std::vector<platform::vision::NormalizedBox>{})) {
    // The detector's boxes are fractions with y measured from the bottom, so the top edge is
    // flipped. With h = 200, y = 0.1 and height 0.2, the top is (1 - 0.3) * 200 = 140.
    rects.emplace_back(image.originPx.x + box.x * w,
                       image.originPx.y + (1 - (box.y + box.height)) * h, box.width * w,
                       box.height * h);
  }
  const double seconds = secondsSince(start);
  FaceSearchStats& stats = faceSearchStats();
  std::lock_guard<std::mutex> hold(stats.lock);
  ++stats.visionCalls;
  stats.visionSeconds += seconds;
  return rects;
}

std::vector<Finding> VisionFaceSearch::findFaces(const GrayImage& image,
                                                 const PicoCascade& cascade) const {
  std::vector<Rectangle> faces;
  const auto add = [&](const Rectangle& rect) {
    for (const Rectangle& face : faces) {
      if (intersectionOverUnion(face, rect) > 0.3) return;
    }
    faces.push_back(rect);
  };
  // Three versions of the image are in use: regions come from the dimmed one, cache keys from the
  // original, and detection runs on the contrast one.
  const GrayImage contrast = image.withLocalContrast(false);
  const GrayImage dimmed = image.withLocalContrast(true);
  FaceSearchCache& cache = faceSearchCache();
  FaceSearchStats& stats = faceSearchStats();
  for (const Rectangle& region : photoRegions(dimmed)) {
    const std::optional<GrayImage> a = image.cropped(region);
    const std::optional<GrayImage> b = contrast.cropped(region);
    if (!a || !b) continue;
    const int64_t key = FaceSearchCache::key(*a);
    std::optional<std::vector<Rectangle>> known;
    {
      // Held only for the lookup and again for the store, so a search does not block other
      // threads. Two threads may search the same region, and the later store wins.
      std::lock_guard<std::mutex> hold(cache.lock);
      const auto hit = cache.facesByLook.find(key);
      if (hit != cache.facesByLook.end()) known = hit->second;
    }
    if (known) {
      {
        std::lock_guard<std::mutex> hold(stats.lock);
        ++stats.reusedRegions;
      }
      for (const Rectangle& face : *known) add(face);
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(stats.lock);
      ++stats.searchedRegions;
    }
    std::vector<Rectangle> found;
    // Records a detection even if add drops it as a duplicate, because a later cache hit passes
    // the recorded list through add again.
    const auto keep = [&](const Rectangle& face) {
      found.push_back(face);
      add(face);
    };
    const int64_t m = std::min(b->widthPx, b->heightPx);
    if (m > 255) {
      for (const Rectangle& face : visionFaces(*b)) keep(face);
      const auto start = std::chrono::steady_clock::now();
      // The last argument is 20 until m reaches 480 and m / 24 from there, so the two meet; m =
      // 960 gives 40.
      std::vector<FaceCandidate> candidates = scanForFaces(
          cascade, b->data(), b->widthPx, b->widthPx, b->heightPx, m < 480 ? 20 : m / 24);
      {
        const double seconds = secondsSince(start);
        std::lock_guard<std::mutex> hold(stats.lock);
        stats.picoSeconds += seconds;
      }
      std::stable_sort(
          candidates.begin(), candidates.end(),
          [](const FaceCandidate& x, const FaceCandidate& y) { return x.score > y.score; });
      if (candidates.size() > 24) candidates.resize(24);
      for (const FaceCandidate& candidate : candidates) {
        // Candidates are relative to the crop, faces to the full image. Faces kept earlier in this
        // loop count too, which saves repeated detector calls on one face.
        const double cx = candidate.col + b->originPx.x, cy = candidate.row + b->originPx.y;
        if (std::any_of(faces.begin(), faces.end(),
                        [&](const Rectangle& face) { return contains(face, cx, cy); })) {
          continue;
        }
        // For a candidate of size 50 the crop is 150 px wide, and a face counts only if its centre
        // is within 30 px. That leaves out neighbours that merely fall into the crop.
        const double side = 3 * candidate.size;
        const std::optional<GrayImage> crop =
            contrast.cropped(Rectangle(cx - side / 2, cy - side / 2, side, side));
        if (!crop) continue;
        for (const Rectangle& face : visionFaces(*crop)) {
          const double fx = face.minX() + face.width() / 2, fy = face.minY() + face.height() / 2;
          if (std::hypot(fx - cx, fy - cy) < 0.6 * candidate.size) keep(face);
        }
      }
    } else if (isFaceProposed(*b, cascade)) {
      for (const Rectangle& face : visionFaces(*b)) keep(face);
    }
    std::lock_guard<std::mutex> hold(cache.lock);
    // An empty list is stored too, so a region without faces is not searched again.
    cache.facesByLook[key] = std::move(found);
  }
  std::vector<Finding> findings;
  for (const Rectangle& face : faces)
    findings.push_back(Finding{"face", "face", "face", faceCover(face)});
  return findings;
}

std::vector<FaceTrack> VisionFaceSearch::follow(FaceFollower& follower) const {
  return follower.followPieces();
}

FaceTrack VisionFaceSearch::carriedAlongScroll(const FaceTrack& track,
                                               const std::vector<ScrollStep>& steps,
                                               const Rectangle& frameRect) const {
  // The namespace is spelled out because the plain name would find this member and call it again
  // without end.
  return sensitive_data::carriedAlongScroll(track, steps, frameRect);
}

std::vector<FaceCoverKeyframe> VisionFaceSearch::steadyFaceCover(
    const FaceTrack& track, const std::vector<ScrollStep>& steps) const {
  return sensitive_data::steadyFaceCover(track, steps);
}

std::vector<FaceCoverKeyframe> NoFaceSearch::steadyFaceCover(const FaceTrack& track,
                                                             const std::vector<ScrollStep>&) const {
  std::vector<FaceCoverKeyframe> cover;
  for (const FaceTrack::Box& box : track.boxes) cover.push_back({box.timeMs, box.rect});
  return cover;
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceSearch().findFaces(image, cascade);
}

std::vector<Rectangle> visionFaces(const GrayImage& image) {
  return faceSearch().visionFaces(image);
}

}  // namespace halvard::sensitive_data
