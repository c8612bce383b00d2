#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <platform/ml/Half.h>
#include <platform/surface/SurfaceLock.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Bilinear.h"
#include "PixelKernels.h"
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
    : PersonMatteInputs(window, coarseSize, contextSize, detail::rowHelperCount()) {}

PersonMatteInputs::PersonMatteInputs(const MatteWindow& window, GridSize coarseSize,
                                     std::optional<GridSize> contextSize, int helperThreads)
    : coarse_((requireUsableWindow(window), coarseSize.width), coarseSize.height),
      full_(kFullWidth, kFullHeight),
      window_(window),
      rowWorkers_(std::make_unique<platform::media::RowWorkers>(std::max(helperThreads, 0))),
      kernels_(&detail::pixelKernels()) {
  if (contextSize) context_.emplace(contextSize->width, contextSize->height);
  for (auto& sampling : samplings_) sampling = std::make_unique<PlaneSampling>();
}

void PersonMatteInputs::useKernelsForTesting(const detail::PixelKernels& kernels) {
  kernels_ = &kernels;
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
  auto pass = [&](InputPlanes& planes, PlaneSampling& plan) {
    fill(frame, planes, plan, taps(window_.width * frame.width, planes.width()),
         taps(window_.height * frame.height, planes.height()));
  };
  pass(coarse_, *samplings_[0]);
  if (context_) pass(*context_, *samplings_[1]);
  fill(frame, full_, *samplings_[2], 2, 2);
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

// What one plane reads of a frame of one size: per output row the source rows and their weights
// (zero weights dropped), per output column the frame columns (counted from the first one read)
// and their weights. Kept until the frame size changes.
struct PersonMatteInputs::PlaneSampling {
  int frameWidth = 0, frameHeight = 0, tapsAcross = 0, tapsDown = 0;
  int firstColumn = 0, columnCount = 0;  // the frame columns any output reads
  std::vector<int> rowStart;             // per output row, its first entry below; one more
  std::vector<int> rowIndex;             // source rows
  std::vector<float> rowWeight;
  AxisTaps across;  // indices made relative to firstColumn
};

namespace {

void planSampling(PersonMatteInputs::PlaneSampling& plan, const MatteWindow& window,
                  const BgraFrame& frame, int w, int h, int tapsAcross, int tapsDown) {
  plan.frameWidth = frame.width;
  plan.frameHeight = frame.height;
  plan.tapsAcross = tapsAcross;
  plan.tapsDown = tapsDown;
  plan.across = axisTaps(static_cast<float>(window.x), static_cast<float>(window.width), w,
                         tapsAcross, frame.width);
  const auto [lowest, highest] =
      std::minmax_element(plan.across.index.begin(), plan.across.index.end());
  plan.firstColumn = *lowest;
  plan.columnCount = *highest - *lowest + 1;
  for (int& column : plan.across.index) column -= plan.firstColumn;
  const AxisTaps down = axisTaps(static_cast<float>(window.y), static_cast<float>(window.height), h,
                                 tapsDown, frame.height);
  plan.rowStart.assign(1, 0);
  plan.rowIndex.clear();
  plan.rowWeight.clear();
  for (int gy = 0; gy < h; ++gy) {
    for (int j = 0; j < down.perOutput; ++j) {
      const std::size_t at = static_cast<std::size_t>(gy) * down.perOutput + j;
      if (down.weight[at] == 0.0f) continue;
      plan.rowIndex.push_back(down.index[at]);
      plan.rowWeight.push_back(down.weight[at]);
    }
    // A row's weights sum to one, so some are not zero; should rounding leave none, one tap of
    // weight zero keeps every row's count at least one, as the kernels need.
    if (static_cast<int>(plan.rowIndex.size()) == plan.rowStart.back()) {
      plan.rowIndex.push_back(down.index[static_cast<std::size_t>(gy) * down.perOutput]);
      plan.rowWeight.push_back(0.0f);
    }
    plan.rowStart.push_back(static_cast<int>(plan.rowIndex.size()));
  }
}

}  // namespace

PersonMatteInputs::~PersonMatteInputs() = default;

// The box of tx x ty bilinear samples per output pixel is separable: each output row is the
// weighted sum of the source rows its taps read, taken across the whole window at once (bytes to
// floats, vector lanes along the row), and each output pixel then the weighted sum of the columns
// its taps read in that row, written straight into the planes as halves: one pass, no buffer
// but one row per thread, kept across frames.
void PersonMatteInputs::fill(const BgraFrame& frame, InputPlanes& planes, PlaneSampling& plan,
                             int tapsAcross, int tapsDown) {
  const int w = planes.width();
  const int h = planes.height();
  if (plan.frameWidth != frame.width || plan.frameHeight != frame.height ||
      plan.tapsAcross != tapsAcross || plan.tapsDown != tapsDown) {
    planSampling(plan, window_, frame, w, h, tapsAcross, tapsDown);
  }
  std::uint16_t* red = planes.array().data();
  std::uint16_t* green = red + static_cast<std::size_t>(w) * h;
  std::uint16_t* blue = green + static_cast<std::size_t>(w) * h;
  const detail::PixelKernels& kernels = *kernels_;
  rowWorkers_->run(h, [&](int firstRow, int endRow) {
    thread_local std::vector<float> inputRowSums;
    thread_local std::vector<const std::uint8_t*> inputRowPointers;
    inputRowSums.resize(4 * static_cast<std::size_t>(plan.columnCount));
    const unsigned char* origin = frame.pixels + 4 * static_cast<std::size_t>(plan.firstColumn);
    for (int gy = firstRow; gy < endRow; ++gy) {
      const int first = plan.rowStart[static_cast<std::size_t>(gy)];
      const int count = plan.rowStart[static_cast<std::size_t>(gy) + 1] - first;
      inputRowPointers.resize(static_cast<std::size_t>(count));
      for (int j = 0; j < count; ++j) {
        inputRowPointers[static_cast<std::size_t>(j)] =
            origin + static_cast<std::size_t>(plan.rowIndex[static_cast<std::size_t>(first + j)]) *
                         frame.bytesPerRow;
      }
      kernels.weighRows(inputRowPointers.data(), plan.rowWeight.data() + first, count,
                        4 * plan.columnCount, inputRowSums.data());
      const std::size_t base = static_cast<std::size_t>(gy) * w;
      kernels.sampleAcross(inputRowSums.data(), plan.across.index.data(), plan.across.weight.data(),
                           plan.across.perOutput, w, red + base, green + base, blue + base);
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
