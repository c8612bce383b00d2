/*
 * Finds the part of the frame that holds the person over a whole video and keeps the answer in a
 * cache file. A call to window first tries the stored file; on a miss it builds a matter for the
 * whole frame, and estimate runs that on a few decoded samples, joins the rectangles they give,
 * then widens the union and rounds it outwards to a grid. Wherever no person or no usable frame is
 * found, the answer falls back to the whole frame.
 */
#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/MatteCache.h>
#include <halvard/person_matte/PersonMatteWindow.h>
#include <halvard/person_matte/PersonWindow.h>
#include <halvard/person_matte/SweepFrameReader.h>
#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <algorithm>
#include <cmath>

#include "CacheFiles.h"

namespace halvard::person_matte {

namespace fs = std::filesystem;
namespace pmedia = platform::media;

namespace {

// The 0.125 in estimate is 1 / kSamples, so the two have to change together.
constexpr int kSamples = 8;
constexpr double kMargin = 0.2;
constexpr double kGrid = 0.05;
constexpr double kMaxArea = 0.75;
constexpr std::size_t kMaxWindowFileBytes = 64 << 10;

// The window file holds the window's JSON form: "x", "y", "width" and "height", all required.
std::optional<PersonMatteWindow> readStoredWindow(const fs::path& file) {
  try {
    const std::string text =
        platform::files::readAll(platform::files::openRegularFile(file), kMaxWindowFileBytes);
    return platform::json::fromJSON<PersonMatteWindow>(text);
  } catch (const std::exception&) {
    return std::nullopt;  // missing or damaged: only costs a new estimate
  }
}

}  // namespace

fs::path PersonWindow::windowFile(const fs::path& cacheRoot, const std::string& videoPath,
                                  const std::string& model) {
  // The key joins video and model, so a window estimated with one model is not reused for another.
  const std::string key = "1|" + MatteCache::videoKey(videoPath) + "|" + model;
  return cacheRoot / ("window-" + MatteCache::shortHash(key) + ".json");
}

MatteWindow PersonWindow::window(const std::shared_ptr<media::VideoFile>& video,
                                 const std::string& videoPath,
                                 const std::vector<pmedia::MediaTime>& frameTimes,
                                 const std::string& model, const std::string& modelDirectory,
                                 const fs::path& cacheRoot, NetworkLoading loading) {
  const fs::path file = windowFile(cacheRoot, videoPath, model);
  if (const auto stored = readStoredWindow(file)) return stored->rect();
  // Built only on a cache miss. estimate reads matte columns and rows as fractions of the full
  // frame, hence wholeFrame here.
  FrameMatter matter(modelDirectory, wholeFrame, std::move(loading));
  const MatteWindow window = estimate(video, frameTimes, matter);
  fs::create_directories(cacheRoot);
  // A whole-frame fallback is stored too, so a video without a visible person is not estimated
  // again on the next call.
  detail::writeFileAtomically(file, platform::json::toJSON(PersonMatteWindow(window)));
  return window;
}

MatteWindow PersonWindow::estimate(const std::shared_ptr<media::VideoFile>& video,
                                   const std::vector<pmedia::MediaTime>& frameTimes,
                                   FrameMatter& matter) {
  if (frameTimes.empty()) return wholeFrame;
  const double first = frameTimes.front().seconds();
  const double duration = frameTimes.back().seconds() - first;
  std::optional<MatteWindow> found;  // the union of the samples' person rectangles
  for (int k = 0; k < kSamples; ++k) {
    // Samples sit at the middle of eight equal parts: for times from 0 to 8 s the targets are 0.5,
    // 1.5 and so on up to 7.5 s.
    const double target = first + (k + 0.5) * duration * 0.125;
    std::size_t index = 0;
    // Searching from the back gives the last frame at or before the target, provided the times
    // ascend; index stays 0 if there is none.
    for (std::size_t i = frameTimes.size(); i-- > 0;) {
      if (frameTimes[i].seconds() <= target) {
        index = i;
        break;
      }
    }
    const auto frame = decodeFrame(*video, frameTimes[index]);
    if (!frame) continue;
    const auto matte = matter.matte(
        BgraFrame{frame->baseAddress(0), frame->width(), frame->height(), frame->bytesPerRow(0)});
    // The bounds start inside out, so maxColumn is still -1 after the scan when no value reached
    // 128, and the sample is then skipped.
    int minColumn = kMatteWidth, maxColumn = -1, minRow = kMatteHeight, maxRow = -1;
    for (int row = 0; row < kMatteHeight; ++row) {
      const std::uint8_t* values = matte.data() + static_cast<std::size_t>(row) * kMatteWidth;
      for (int column = 0; column < kMatteWidth; ++column) {
        if (values[column] >= 128) {
          minColumn = std::min(minColumn, column);
          maxColumn = std::max(maxColumn, column);
          minRow = std::min(minRow, row);
          maxRow = std::max(maxRow, row);
        }
      }
    }
    if (maxColumn < 0) continue;
    // Both bounds are inclusive, hence the + 1: columns 10 to 19 are ten columns wide.
    const MatteWindow rect{minColumn / double(kMatteWidth), minRow / double(kMatteHeight),
                           (maxColumn - minColumn + 1) / double(kMatteWidth),
                           (maxRow - minRow + 1) / double(kMatteHeight)};
    if (!found) {
      found = rect;
    } else {
      // The smallest rectangle holding both, from their extremes.
      const double minX = std::min(found->x, rect.x), minY = std::min(found->y, rect.y);
      const double maxX = std::max(found->x + found->width, rect.x + rect.width);
      const double maxY = std::max(found->y + found->height, rect.y + rect.height);
      found = MatteWindow{minX, minY, maxX - minX, maxY - minY};
    }
  }
  if (!found) return wholeFrame;
  // The margin comes before the rounding. A span from 0.4 to 0.6 grows by 0.04 on each side to
  // 0.36 to 0.64, then rounds outwards to 0.35 to 0.65.
  const MatteWindow window = quantize(expand(*found, kMargin));
  // A crop that saves little is dropped: 0.9 by 0.9 covers 0.81 of the frame and gives wholeFrame,
  // while 0.7 by 1 is kept.
  return window.width * window.height > kMaxArea ? wholeFrame : window;
}

std::shared_ptr<pmedia::PixelBuffer> PersonWindow::decodeFrame(const media::VideoFile& video,
                                                               const pmedia::MediaTime& time) {
  const auto reader = SweepFrameReader::open(video, time, pmedia::MediaTime::positiveInfinity());
  while (auto sample = reader->next()) {
    // Samples without an image or stamped before the requested time are passed over. If the reader
    // runs out first, the result is null and estimate skips that sample.
    if (sample->imageBuffer() && sample->presentationTimeStamp() >= time) {
      return sample->imageBuffer();
    }
  }
  return nullptr;
}

MatteWindow PersonWindow::expand(const MatteWindow& rect, double fraction) {
  // The edges are clamped, not the size, so a rectangle at the border grows only inwards.
  const double minX = std::max(0.0, rect.x - fraction * rect.width);
  const double minY = std::max(0.0, rect.y - fraction * rect.height);
  const double maxX = std::min(1.0, rect.x + rect.width + fraction * rect.width);
  const double maxY = std::min(1.0, rect.y + rect.height + fraction * rect.height);
  return {minX, minY, maxX - minX, maxY - minY};
}

MatteWindow PersonWindow::quantize(const MatteWindow& rect) {
  const double minX = std::floor(rect.x / kGrid) * kGrid;
  const double minY = std::floor(rect.y / kGrid) * kGrid;
  double maxX = std::ceil((rect.x + rect.width) / kGrid) * kGrid;
  double maxY = std::ceil((rect.y + rect.height) / kGrid) * kGrid;
  // Pins the far edge to exactly 1 when the multiplication by kGrid lands on or just above it.
  if (maxX >= 1) maxX = 1;
  if (maxY >= 1) maxY = 1;
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace halvard::person_matte
