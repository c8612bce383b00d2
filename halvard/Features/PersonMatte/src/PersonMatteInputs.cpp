#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <platform/ml/Half.h>
#include <platform/surface/SurfaceLock.h>

#include <cmath>
#include <string>

#include "Bilinear.h"
#include "RowHelpers.h"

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
      window_(window),
      rowWorkers_(std::make_unique<platform::media::RowWorkers>(detail::rowHelperCount())) {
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

namespace {

// The texels and weights one output coordinate reads along one axis: the sum of its taps'
// bilinear weights, already divided by the number of taps.
struct AxisTaps {
  std::vector<int> index;     // kPerOutput entries per output coordinate
  std::vector<float> weight;  // the same
  int perOutput = 0;
};

AxisTaps axisTaps(float origin, float extent, int outputs, int taps, int texels) {
  // Each output's taps, with the weights of texels read twice added together.
  std::vector<std::vector<std::pair<int, float>>> entries(static_cast<std::size_t>(outputs));
  std::size_t widest = 1;
  for (int g = 0; g < outputs; ++g) {
    auto& list = entries[static_cast<std::size_t>(g)];
    auto add = [&](int index, float weight) {
      for (auto& entry : list) {
        if (entry.first == index) {
          entry.second += weight;
          return;
        }
      }
      list.emplace_back(index, weight);
    };
    for (int t = 0; t < taps; ++t) {
      const float offset = (static_cast<float>(t) + 0.5f) / static_cast<float>(taps);
      const float unit =
          origin + (static_cast<float>(g) + offset) / static_cast<float>(outputs) * extent;
      const detail::Taps1D tap = detail::linearTaps(unit, texels);
      add(tap.first, (1.0f - tap.weight) / static_cast<float>(taps));
      add(tap.second, tap.weight / static_cast<float>(taps));
    }
    widest = std::max(widest, list.size());
  }
  AxisTaps axis;
  axis.perOutput = static_cast<int>(widest);
  axis.index.assign(static_cast<std::size_t>(outputs) * widest, 0);
  axis.weight.assign(axis.index.size(), 0.0f);
  for (int g = 0; g < outputs; ++g) {
    const auto& list = entries[static_cast<std::size_t>(g)];
    for (std::size_t i = 0; i < widest; ++i) {
      const std::size_t at = static_cast<std::size_t>(g) * widest + i;
      axis.index[at] = i < list.size() ? list[i].first : list[0].first;
      axis.weight[at] = i < list.size() ? list[i].second : 0.0f;
    }
  }
  return axis;
}

}  // namespace

// The box of tx x ty bilinear samples per output pixel is separable: the sum of the samples is
// the sum over the rows the taps read, weighted down the column, of the rows' weighted sums
// across. So each source row a pixel needs is reduced across once, then the rows are mixed.
void PersonMatteInputs::fill(const BgraFrame& frame, InputPlanes& planes, int tapsAcross,
                             int tapsDown) {
  const int w = planes.width();
  const int h = planes.height();
  const AxisTaps across = axisTaps(static_cast<float>(window_.x), static_cast<float>(window_.width),
                                   w, tapsAcross, frame.width);
  const AxisTaps down = axisTaps(static_cast<float>(window_.y), static_cast<float>(window_.height),
                                 h, tapsDown, frame.height);
  std::uint16_t* red = planes.array().data();
  std::uint16_t* green = red + static_cast<std::size_t>(w) * h;
  std::uint16_t* blue = green + static_cast<std::size_t>(w) * h;
  rowWorkers_->run(h, [&](int firstRow, int endRow) {
    if (firstRow >= endRow) return;
    // The source rows this band reads, each reduced across once.
    int lowest = frame.height, highest = 0;
    for (std::size_t at = static_cast<std::size_t>(firstRow) * down.perOutput;
         at < static_cast<std::size_t>(endRow) * down.perOutput; ++at) {
      lowest = std::min(lowest, down.index[at]);
      highest = std::max(highest, down.index[at]);
    }
    const std::size_t stride = static_cast<std::size_t>(w) * 3;
    std::vector<float> rows(static_cast<std::size_t>(highest - lowest + 1) * stride);
    for (int r = lowest; r <= highest; ++r) {
      const unsigned char* source = frame.pixels + static_cast<std::size_t>(r) * frame.bytesPerRow;
      float* row = rows.data() + static_cast<std::size_t>(r - lowest) * stride;
      for (int gx = 0; gx < w; ++gx) {
        float red = 0, green = 0, blue = 0;
        const std::size_t first = static_cast<std::size_t>(gx) * across.perOutput;
        for (int i = 0; i < across.perOutput; ++i) {
          const float weight = across.weight[first + i];
          const unsigned char* p = source + across.index[first + i] * 4;
          blue += weight * p[0];
          green += weight * p[1];
          red += weight * p[2];
        }
        row[3 * gx] = red;
        row[3 * gx + 1] = green;
        row[3 * gx + 2] = blue;
      }
    }
    std::vector<float> sum(stride);
    for (int gy = firstRow; gy < endRow; ++gy) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (int j = 0; j < down.perOutput; ++j) {
        const std::size_t at = static_cast<std::size_t>(gy) * down.perOutput + j;
        const float rowWeight = down.weight[at];
        if (rowWeight == 0.0f) continue;
        const float* row = rows.data() + static_cast<std::size_t>(down.index[at] - lowest) * stride;
        for (std::size_t k = 0; k < stride; ++k) sum[k] += rowWeight * row[k];
      }
      const std::size_t base = static_cast<std::size_t>(gy) * w;
      constexpr float kScale = 1.0f / 255.0f;
      for (int gx = 0; gx < w; ++gx) {
        red[base + gx] = platform::ml::floatToHalf((sum[3 * gx] * kScale - 0.5f) / 0.5f);
        green[base + gx] = platform::ml::floatToHalf((sum[3 * gx + 1] * kScale - 0.5f) / 0.5f);
        blue[base + gx] = platform::ml::floatToHalf((sum[3 * gx + 2] * kScale - 0.5f) / 0.5f);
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
