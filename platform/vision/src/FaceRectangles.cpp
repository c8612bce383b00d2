/*
 * Turns gray images into normalised face boxes, by a Haar cascade or by looking for drawn markers.
 * Both detectors collect pixel boxes and pass them through normalizedFaceBoxes, which fixes the
 * order and flips the y axis. A Haar detector reads its cascade text once, in the constructor, and
 * each thread then parses a classifier of its own from that text, so requests need no lock.
 * resizeGrayCubic is a separate helper that works directly on the caller's buffers.
 */
#include <platform/vision/FaceRectangles.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::vision {

std::vector<NormalizedBox> normalizedFaceBoxes(std::vector<PixelBox> boxes, int64_t imageWidth,
                                               int64_t imageHeight) {
  // Sorted while y still counts from the top, so a smaller y means higher in the image. Position
  // decides only between boxes of equal area.
  std::stable_sort(boxes.begin(), boxes.end(), [](const PixelBox& a, const PixelBox& b) {
    const int64_t areaA = a.width * a.height, areaB = b.width * b.height;
    if (areaA != areaB) return areaA > areaB;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  });
  std::vector<NormalizedBox> result;
  const double w = double(imageWidth), h = double(imageHeight);
  for (const PixelBox& b : boxes) {
    // The bottom edge becomes the origin: in an image 100 high, a box at y 20 with height 30 gets
    // (100 - 20 - 30) / 100 = 0.5.
    result.push_back({double(b.x) / w, double(imageHeight - b.y - b.height) / h,
                      double(b.width) / w, double(b.height) / h});
  }
  return result;
}

void resizeGrayCubic(const GrayPixels& image, int64_t width, int64_t height, uint8_t* into) {
  // Wraps the caller's pixels without copying them. cv::Mat takes no const pointer, hence the
  // cast; the resize only reads from source.
  const cv::Mat source(int(image.height), int(image.width), CV_8UC1,
                       const_cast<uint8_t*>(image.data));
  // The size and type already match what cv::resize would create, so it writes straight into the
  // caller's buffer, which has to hold width × height bytes.
  cv::Mat target(int(height), int(width), CV_8UC1, into);
  cv::resize(source, target, target.size(), 0, 0, cv::INTER_CUBIC);
}

struct HaarFaceRectangles::Impl {
  // Never reused, so a thread's classifier of a detector that is gone is never taken for
  // another's (it stays until its thread ends: detectors live as long as the process).
  const uint64_t serial = nextSerial++;
  std::string path;
  std::optional<std::string> content;  // the cascade's XML, read once; none when unreadable

  static inline std::atomic<uint64_t> nextSerial{1};
  // Each thread's classifiers, by detector serial.
  static std::map<uint64_t, std::unique_ptr<cv::CascadeClassifier>>& classifiers() {
    // Thread-local, so looking up and adding entries needs no lock.
    thread_local std::map<uint64_t, std::unique_ptr<cv::CascadeClassifier>> ofThread;
    return ofThread;
  }
  cv::CascadeClassifier* classifier() const {
    if (!content) return nullptr;
    auto& mine = classifiers();
    auto found = mine.find(serial);
    // The first request of this thread parses the text. A failed parse is stored as a null entry,
    // so later requests on the thread fail at once instead of parsing again.
    if (found == mine.end()) {
      auto made = std::make_unique<cv::CascadeClassifier>();
      try {
        cv::FileStorage storage(*content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened() || !made->read(storage.getFirstTopLevelNode())) made.reset();
      } catch (const cv::Exception&) {
        made.reset();
      }
      found = mine.emplace(serial, std::move(made)).first;
    }
    return found->second.get();
  }
};

HaarFaceRectangles::HaarFaceRectangles(std::string cascadePath) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(cascadePath);
  // A file that cannot be opened does not throw: content stays unset and detect returns none each
  // time.
  std::ifstream file(impl_->path, std::ios::binary);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (file || file.eof()) impl_->content = text.str();
  }
}

HaarFaceRectangles::~HaarFaceRectangles() = default;

std::shared_ptr<const HaarFaceRectangles> HaarFaceRectangles::shared() {
  static const auto detector = std::make_shared<const HaarFaceRectangles>();
  return detector;
}

std::optional<std::vector<NormalizedBox>> HaarFaceRectangles::detect(
    const GrayPixels& image) const {
  // None says that the request failed, while an empty list says that no face was found.
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) return std::nullopt;
  cv::CascadeClassifier* classifier = impl_->classifier();
  if (classifier == nullptr) return std::nullopt;
  std::vector<cv::Rect> found;
  try {
    const cv::Mat pixels(int(image.height), int(image.width), CV_8UC1,
                         const_cast<uint8_t*>(image.data));
    classifier->detectMultiScale(pixels, found, 1.1, 3, 0, cv::Size(24, 24));
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  std::vector<PixelBox> boxes;
  for (const cv::Rect& r : found) boxes.push_back({r.x, r.y, r.width, r.height});
  return normalizedFaceBoxes(std::move(boxes), image.width, image.height);
}

std::optional<std::vector<NormalizedBox>> ScriptedFaceRectangles::detect(
    const GrayPixels& image) const {
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) return std::nullopt;
  const int64_t w = image.width, h = image.height;
  const auto level = [&](int64_t x, int64_t y) { return image.data[y * w + x]; };
  const auto dark = [&](int64_t x, int64_t y) { return level(x, y) < kMarkerBelow; };
  // One byte per pixel, set once the pixel belongs to a rectangle that has been looked at.
  std::vector<uint8_t> taken(size_t(w * h), 0);
  std::vector<PixelBox> boxes;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      // The scan goes row by row, so the first untaken dark pixel it meets serves as a top-left
      // corner.
      if (taken[size_t(y * w + x)] || !dark(x, y)) continue;
      // The dark rectangle from this top-left corner: its first row's run, as far down as the
      // whole run stays dark.
      int64_t right = x;
      while (right < w && dark(right, y)) ++right;
      // Only the columns of the first row's run are checked. Dark pixels beside them stay untaken
      // and start rectangles of their own later.
      const auto rowIsDark = [&](int64_t row) {
        for (int64_t c = x; c < right; ++c) {
          if (!dark(c, row)) return false;
        }
        return true;
      };
      int64_t bottom = y;
      while (bottom < h && rowIsDark(bottom)) ++bottom;
      // Marked before the size and frame checks, so that a rejected rectangle is not tried again
      // from its other pixels.
      for (int64_t r = y; r < bottom; ++r) {
        for (int64_t c = x; c < right; ++c) taken[size_t(r * w + c)] = 1;
      }
      // A marker: at least kMarkerMinPx on each side, framed by kRingPx bright pixels.
      if (right - x < kMarkerMinPx || bottom - y < kMarkerMinPx || x < kRingPx || y < kRingPx ||
          right + kRingPx > w || bottom + kRingPx > h) {
        continue;
      }
      // The frame now surely lies within the image, which keeps level inside the pixel data. An 8
      // × 8 marker at (2, 2) needs an image of at least 12 × 12.
      bool isFramed = true;
      // The inner break leaves only the column loop, so the row loop tests isFramed as well.
      for (int64_t r = y - kRingPx; r < bottom + kRingPx && isFramed; ++r) {
        for (int64_t c = x - kRingPx; c < right + kRingPx; ++c) {
          const bool isRing = r < y || r >= bottom || c < x || c >= right;
          // A ring pixel of exactly 200 is not bright enough; 201 is.
          if (isRing && level(c, r) <= kRingAbove) {
            isFramed = false;
            break;
          }
        }
      }
      if (isFramed) boxes.push_back({x, y, right - x, bottom - y});
    }
  }
  return normalizedFaceBoxes(std::move(boxes), w, h);
}

}  // namespace platform::vision
