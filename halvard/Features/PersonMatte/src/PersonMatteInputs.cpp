#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <platform/ml/Half.h>
#include <platform/surface/SurfaceLock.h>

#include <cmath>
#include <string>

#include "Bilinear.h"
#include "RowBands.h"

namespace halvard::person_matte {

namespace {

constexpr int kMaxPlaneSide = 1 << 14;

platform::ml::MultiArray planesArray(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxPlaneSide || height > kMaxPlaneSide) {
    throw PersonMatteError::noMetal("no " + std::to_string(width) + "×" + std::to_string(height) +
                                    " input planes");
  }
  return platform::ml::MultiArray({1, 3, height, width});
}

}  // namespace

InputPlanes::InputPlanes(int width, int height)
    : width_(width), height_(height), array_(planesArray(width, height)) {}

int PersonMatteInputs::taps(double windowExtentInPixels, int planePixels) {
  if (!(windowExtentInPixels > 0) || planePixels <= 0) return 1;
  const double rounded = std::round(windowExtentInPixels / planePixels);
  return static_cast<int>(std::clamp(rounded, 1.0, 4.0));
}

PersonMatteInputs::PersonMatteInputs(const MatteWindow& window, GridSize coarseSize,
                                     std::optional<GridSize> contextSize)
    : coarse_((requireUsableWindow(window), coarseSize.width), coarseSize.height),
      full_(kFullWidth, kFullHeight),
      window_(window) {
  if (contextSize) context_.emplace(contextSize->width, contextSize->height);
}

void PersonMatteInputs::prepare(const platform::media::SurfacePixelBuffer& frame) {
  platform::surface::SurfaceReadLock lock(frame.surface());
  prepare(BgraFrame{frame.baseAddress(), frame.width(), frame.height(), frame.bytesPerRow()});
}

void PersonMatteInputs::prepare(const platform::media::PixelBuffer& frame) {
  if (frame.format() != platform::media::PixelFormat::bgra32) {
    throw PersonMatteError::noMetal("cannot encode the input pass (the frame is not BGRA)");
  }
  prepare(BgraFrame{frame.baseAddress(0), frame.width(), frame.height(), frame.bytesPerRow(0)});
}

void PersonMatteInputs::prepare(const BgraFrame& frame) {
  if (!frame.pixels || frame.width <= 0 || frame.height <= 0 ||
      frame.bytesPerRow < frame.width * 4) {
    throw PersonMatteError::noMetal("cannot encode the input pass (the frame has no pixels)");
  }
  auto pass = [&](InputPlanes& planes) {
    fill(frame, planes, taps(window_.width * frame.width, planes.width()),
         taps(window_.height * frame.height, planes.height()));
  };
  pass(coarse_);
  if (context_) pass(*context_);
  fill(frame, full_, 2, 2);
}

void PersonMatteInputs::fill(const BgraFrame& frame, InputPlanes& planes, int tapsAcross,
                             int tapsDown) {
  const int w = planes.width();
  const int h = planes.height();
  // The kernel works in 32-bit floats, as the GPU does.
  const float windowX = static_cast<float>(window_.x);
  const float windowY = static_cast<float>(window_.y);
  const float windowW = static_cast<float>(window_.width);
  const float windowH = static_cast<float>(window_.height);
  std::uint16_t* red = planes.array().data();
  std::uint16_t* green = red + static_cast<std::size_t>(w) * h;
  std::uint16_t* blue = green + static_cast<std::size_t>(w) * h;
  const float scale = 1.0f / (255.0f * static_cast<float>(tapsAcross * tapsDown));
  detail::forEachRowBand(h, [&](int firstRow, int endRow) {
    std::vector<detail::Taps1D> columns(static_cast<std::size_t>(w) * tapsAcross);
    for (int gx = 0; gx < w; ++gx) {
      for (int tx = 0; tx < tapsAcross; ++tx) {
        const float offset = (static_cast<float>(tx) + 0.5f) / static_cast<float>(tapsAcross);
        const float u =
            windowX + (static_cast<float>(gx) + offset) / static_cast<float>(w) * windowW;
        columns[static_cast<std::size_t>(gx) * tapsAcross + tx] =
            detail::linearTaps(u, frame.width);
      }
    }
    for (int gy = firstRow; gy < endRow; ++gy) {
      float sums[3] = {0, 0, 0};
      for (int gx = 0; gx < w; ++gx) {
        sums[0] = sums[1] = sums[2] = 0;
        for (int ty = 0; ty < tapsDown; ++ty) {
          const float offset = (static_cast<float>(ty) + 0.5f) / static_cast<float>(tapsDown);
          const float v =
              windowY + (static_cast<float>(gy) + offset) / static_cast<float>(h) * windowH;
          const detail::Taps1D row = detail::linearTaps(v, frame.height);
          const unsigned char* top =
              frame.pixels + static_cast<std::size_t>(row.first) * frame.bytesPerRow;
          const unsigned char* bottom =
              frame.pixels + static_cast<std::size_t>(row.second) * frame.bytesPerRow;
          for (int tx = 0; tx < tapsAcross; ++tx) {
            const detail::Taps1D& column = columns[static_cast<std::size_t>(gx) * tapsAcross + tx];
            const unsigned char* a = top + column.first * 4;
            const unsigned char* b = top + column.second * 4;
            const unsigned char* c = bottom + column.first * 4;
            const unsigned char* d = bottom + column.second * 4;
            for (int k = 0; k < 3; ++k) {
              // BGRA: red is byte 2, green 1, blue 0.
              const int channel = 2 - k;
              const float upper = a[channel] + (b[channel] - a[channel]) * column.weight;
              const float lower = c[channel] + (d[channel] - c[channel]) * column.weight;
              sums[k] += upper + (lower - upper) * row.weight;
            }
          }
        }
        const std::size_t index = static_cast<std::size_t>(gy) * w + gx;
        red[index] = platform::ml::floatToHalf((sums[0] * scale - 0.5f) / 0.5f);
        green[index] = platform::ml::floatToHalf((sums[1] * scale - 0.5f) / 0.5f);
        blue[index] = platform::ml::floatToHalf((sums[2] * scale - 0.5f) / 0.5f);
      }
    }
  });
}

void PersonMatteInputs::copyGuide(std::vector<std::uint8_t>& guide) const {
  if (guide.size() != kGuideBytes) guide.assign(kGuideBytes, 0);
  const std::uint16_t* values = full_.array().data();
  for (std::size_t i = 0; i < kGuideBytes; ++i) {
    const float value = platform::ml::halfToFloat(values[i]);
    const float scaled = (std::clamp(value, -1.0f, 1.0f) + 1.0f) * 0.5f * 255.0f;
    guide[i] = static_cast<std::uint8_t>(std::lround(scaled));
  }
}

}  // namespace halvard::person_matte
