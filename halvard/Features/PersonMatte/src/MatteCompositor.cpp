#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/surface/SurfaceLock.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Bilinear.h"
#include "PixelKernels.h"
#include "RowHelpers.h"

namespace halvard::person_matte {

// What one frame column (or row) reads, worked out once per composite: the matte coordinate,
// the matte texels of the taps at -2 .. 2 texels, whether each tap lies inside, and the frame
// columns of the guide reads around the taps at -1, 0, 1.
struct MatteCompositor::AxisPlan {
  float unit;              // matte coordinate of the pixel centre
  detail::Taps1D taps[5];  // offsets -2, -1, 0, 1, 2 matte texels
  float inside[5];
  int guide[3][2];  // tap -1, 0, 1; guide read -0.5 and +0.5 texel
};

namespace {

// The parameters of one composite, in the kernel's 32-bit floats.
struct CompositeParams {
  float window[4];
  int frameWidth;
  int frameHeight;
  float matteTexel[2];
};

struct Rgb {
  float r, g, b;
};

Rgb readPixel(const std::uint8_t* frame, int bytesPerRow, int x, int y) {
  const std::uint8_t* p = frame + static_cast<std::size_t>(y) * bytesPerRow + x * 4;
  return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
}

using AxisPlan = MatteCompositor::AxisPlan;

std::vector<AxisPlan> planAxis(int pixels, float origin, float extent, float texel, int texels) {
  std::vector<AxisPlan> plan(static_cast<std::size_t>(pixels));
  const float frameTexel = texel * extent;
  for (int g = 0; g < pixels; ++g) {
    AxisPlan& axis = plan[static_cast<std::size_t>(g)];
    const float frame = (static_cast<float>(g) + 0.5f) / static_cast<float>(pixels);
    axis.unit = (frame - origin) / extent;
    for (int t = -2; t <= 2; ++t) {
      const float unit = axis.unit + static_cast<float>(t) * texel;
      axis.taps[t + 2] = detail::linearTaps(unit, texels);
      axis.inside[t + 2] = (unit >= 0.0f && unit <= 1.0f) ? 1.0f : 0.0f;
      if (t >= -1 && t <= 1) {
        const float centre = origin + unit * extent;
        for (int s = 0; s < 2; ++s) {
          const float at = std::clamp(centre + (s ? 1.0f : -1.0f) * frameTexel * 0.5f, 0.0f, 1.0f);
          axis.guide[t + 1][s] =
              std::min(static_cast<int>(at * static_cast<float>(pixels)), pixels - 1);
        }
      }
    }
  }
  return plan;
}

float sampleAt(const std::uint8_t* matte, const detail::Taps1D& x, const detail::Taps1D& y) {
  const std::uint8_t* top = matte + static_cast<std::size_t>(y.first) * kMatteWidth;
  const std::uint8_t* bottom = matte + static_cast<std::size_t>(y.second) * kMatteWidth;
  const float upper = top[x.first] + (top[x.second] - top[x.first]) * x.weight;
  const float lower = bottom[x.first] + (bottom[x.second] - bottom[x.first]) * x.weight;
  return (upper + (lower - upper) * y.weight) * (1.0f / 255.0f);
}

// For each matte texel, whether every texel that the taps around it read (from 2 before to 3
// after on both axes, with a texel to spare for rounding; clamped) holds the same value 0 or 255:
// there every tap equals the alpha and the pixel is solid. The code is that value, else
// kAlphaNeedsWork. Two separable passes of minima and maxima, written as plain loops over whole
// rows for the vectoriser.
void neighbourhoodCodes(const std::uint8_t* matte, std::vector<std::uint8_t>& low,
                        std::vector<std::uint8_t>& high, std::vector<std::uint8_t>& codes) {
  low.resize(kMatteBytes);
  high.resize(kMatteBytes);
  codes.resize(kMatteBytes);
  constexpr int kBefore = 3, kAfter = 4;
  for (int y = 0; y < kMatteHeight; ++y) {
    const std::uint8_t* row = matte + static_cast<std::size_t>(y) * kMatteWidth;
    std::uint8_t* lo = low.data() + static_cast<std::size_t>(y) * kMatteWidth;
    std::uint8_t* hi = high.data() + static_cast<std::size_t>(y) * kMatteWidth;
    // The edges, where the window is clamped.
    for (int x = 0; x < kMatteWidth; x = x + 1 == kBefore ? kMatteWidth - kAfter : x + 1) {
      std::uint8_t l = 255, h = 0;
      for (int i = std::max(x - kBefore, 0); i <= std::min(x + kAfter, kMatteWidth - 1); ++i) {
        l = std::min(l, row[i]);
        h = std::max(h, row[i]);
      }
      lo[x] = l;
      hi[x] = h;
    }
    constexpr int kInterior = kMatteWidth - kBefore - kAfter;
    std::copy_n(row, kInterior, lo + kBefore);
    std::copy_n(row, kInterior, hi + kBefore);
    for (int d = 1; d <= kBefore + kAfter; ++d) {
      for (int x = 0; x < kInterior; ++x) {
        lo[kBefore + x] = std::min(lo[kBefore + x], row[x + d]);
        hi[kBefore + x] = std::max(hi[kBefore + x], row[x + d]);
      }
    }
  }
  // Down the rows a whole row at a time (so that the loops run along memory), then the codes.
  std::uint8_t columnLow[kMatteWidth], columnHigh[kMatteWidth];
  for (int y = 0; y < kMatteHeight; ++y) {
    const int first = std::max(y - kBefore, 0), last = std::min(y + kAfter, kMatteHeight - 1);
    std::uint8_t* code = codes.data() + static_cast<std::size_t>(y) * kMatteWidth;
    std::copy_n(low.data() + static_cast<std::size_t>(first) * kMatteWidth, kMatteWidth, columnLow);
    std::copy_n(high.data() + static_cast<std::size_t>(first) * kMatteWidth, kMatteWidth,
                columnHigh);
    for (int j = first + 1; j <= last; ++j) {
      const std::uint8_t* lo = low.data() + static_cast<std::size_t>(j) * kMatteWidth;
      const std::uint8_t* hi = high.data() + static_cast<std::size_t>(j) * kMatteWidth;
      for (int x = 0; x < kMatteWidth; ++x) {
        columnLow[x] = std::min(columnLow[x], lo[x]);
        columnHigh[x] = std::max(columnHigh[x], hi[x]);
      }
    }
    for (int x = 0; x < kMatteWidth; ++x) {
      const std::uint8_t l = columnLow[x];
      code[x] = l == columnHigh[x] && (l == 0 || l == 255) ? l : detail::kAlphaNeedsWork;
    }
  }
}

// The alpha of a pixel whose code says it needs work: inside the window, near an edge of the
// matte or of the window.
float compositeAlpha(const std::uint8_t* frame, int bytesPerRow, const std::uint8_t* matte,
                     const AxisPlan& column, const AxisPlan& row, int gx, int gy) {
  const float alpha = sampleAt(matte, column.taps[2], row.taps[2]);
  // Solid: every tap at -2, 0, 2 texels within epsilon of an alpha that is itself near 0 or 1.
  bool solid =
      alpha < MatteCompositor::kSolidEpsilon || alpha > 1.0f - MatteCompositor::kSolidEpsilon;
  for (int ty = 0; ty <= 4 && solid; ty += 2) {
    for (int tx = 0; tx <= 4 && solid; tx += 2) {
      const float tap =
          sampleAt(matte, column.taps[tx], row.taps[ty]) * column.inside[tx] * row.inside[ty];
      solid = std::fabs(tap - alpha) < MatteCompositor::kSolidEpsilon;
    }
  }
  if (solid) return alpha;
  const Rgb colour = readPixel(frame, bytesPerRow, gx, gy);
  float weighted = 0.0f;
  float weights = 0.0f;
  for (int ty = -1; ty <= 1; ++ty) {
    for (int tx = -1; tx <= 1; ++tx) {
      // The four reads summed as integers and scaled once: their mean colour in 0..1.
      int sum[3] = {0, 0, 0};
      for (int sy = 0; sy < 2; ++sy) {
        const std::uint8_t* line =
            frame + static_cast<std::size_t>(row.guide[ty + 1][sy]) * bytesPerRow;
        for (int sx = 0; sx < 2; ++sx) {
          const std::uint8_t* p = line + column.guide[tx + 1][sx] * 4;
          sum[0] += p[2];
          sum[1] += p[1];
          sum[2] += p[0];
        }
      }
      constexpr float kMean = 1.0f / (4.0f * 255.0f);
      const float dr = static_cast<float>(sum[0]) * kMean - colour.r;
      const float dg = static_cast<float>(sum[1]) * kMean - colour.g;
      const float db = static_cast<float>(sum[2]) * kMean - colour.b;
      const float distance2 = dr * dr + dg * dg + db * db;
      const float weight =
          std::exp(static_cast<float>(tx * tx + ty * ty) * MatteCompositor::kSpatialFalloff +
                   distance2 * MatteCompositor::kRangeFalloff);
      weighted += weight * sampleAt(matte, column.taps[tx + 2], row.taps[ty + 2]) *
                  column.inside[tx + 2] * row.inside[ty + 2];
      weights += weight;
    }
  }
  return weighted / std::max(weights, 0.0001f);
}

}  // namespace

MatteCompositor::MatteCompositor(const MatteWindow& window)
    : window_((requireUsableWindow(window), window)),
      rowWorkers_(std::make_unique<platform::media::RowWorkers>(detail::rowHelperCount())),
      kernels_(&detail::pixelKernels()) {}

MatteCompositor::~MatteCompositor() = default;

const MatteCompositor::FrameTexture& MatteCompositor::textures(
    const platform::media::SurfacePixelBuffer& frame) {
  const std::uint32_t key = frame.surface().id();
  const auto found = frameTextures_.find(key);
  if (found != frameTextures_.end() && found->second.surface == frame.surface()) {
    return found->second;
  }
  if (frameTextures_.size() > kMaxFrameTextures) frameTextures_.clear();
  FrameTexture texture{frame.surface(), frame.width(), frame.height(), frame.bytesPerRow()};
  return frameTextures_.insert_or_assign(key, std::move(texture)).first->second;
}

void MatteCompositor::composite(std::span<const std::uint8_t> matte,
                                platform::media::PixelBuffer&) {
  (void)matte;
  throw PersonMatteError::noMetal("the frame is not on an IOSurface");
}

void MatteCompositor::composite(std::span<const std::uint8_t> matte,
                                platform::media::SurfacePixelBuffer& frame) {
  // A shorter matte would be read past its end.
  if (matte.size() < kMatteBytes) {
    throw PersonMatteError::noMetal("a matte of " + std::to_string(matte.size()) + " bytes, not " +
                                    std::to_string(kMatteBytes));
  }
  const FrameTexture& texture = textures(frame);
  const CompositeParams params{
      {static_cast<float>(window_.x), static_cast<float>(window_.y),
       static_cast<float>(window_.width), static_cast<float>(window_.height)},
      texture.width,
      texture.height,
      {1.0f / kMatteWidth, 1.0f / kMatteHeight}};
  platform::surface::SurfaceWriteLock lock(texture.surface);
  std::uint8_t* pixels = texture.surface.baseAddress();
  const std::uint8_t* matteBytes = matte.data();
  if (plannedWidth_ != texture.width || plannedHeight_ != texture.height) {
    columns_ = planAxis(texture.width, params.window[0], params.window[2], params.matteTexel[0],
                        kMatteWidth);
    rows_ = planAxis(texture.height, params.window[1], params.window[3], params.matteTexel[1],
                     kMatteHeight);
    plannedWidth_ = texture.width;
    plannedHeight_ = texture.height;
  }
  neighbourhoodCodes(matteBytes, low_, high_, texelCodes_);
  const detail::PixelKernels& kernels = *kernels_;
  const std::vector<AxisPlan>& columns = columns_;
  const std::vector<AxisPlan>& rows = rows_;
  const std::uint8_t* texelCodes = texelCodes_.data();
  rowWorkers_->run(texture.height, [&](int firstRow, int endRow) {
    // The row's codes (0 or 255 for a solid alpha, else kAlphaNeedsWork), made again only when
    // the matte row or the row's edges change, which they do every second row or so.
    thread_local std::vector<std::uint8_t> compositeRowCodes;
    compositeRowCodes.resize(static_cast<std::size_t>(texture.width));
    std::uint8_t* codes = compositeRowCodes.data();
    int codedMatteRow = -1, codedEdges = -1;
    for (int gy = firstRow; gy < endRow; ++gy) {
      const AxisPlan& row = rows[static_cast<std::size_t>(gy)];
      const int edges =
          row.inside[2] == 0.0f ? 0 : (row.inside[0] != 0.0f && row.inside[4] != 0.0f ? 2 : 1);
      const int matteRow = edges == 0 ? -1 : row.taps[2].first;
      if (matteRow != codedMatteRow || edges != codedEdges) {
        const std::uint8_t* texelRow =
            texelCodes + static_cast<std::size_t>(std::max(matteRow, 0)) * kMatteWidth;
        for (int gx = 0; gx < texture.width; ++gx) {
          const AxisPlan& column = columns[static_cast<std::size_t>(gx)];
          std::uint8_t code = 0;
          if (edges != 0 && column.inside[2] != 0.0f) {
            code = edges == 2 && column.inside[0] != 0.0f && column.inside[4] != 0.0f
                       ? texelRow[column.taps[2].first]
                       : detail::kAlphaNeedsWork;
          }
          codes[gx] = code;
        }
        codedMatteRow = matteRow;
        codedEdges = edges;
      }
      std::uint8_t* line = pixels + static_cast<std::size_t>(gy) * texture.bytesPerRow;
      kernels.writeSolidAlpha(codes, texture.width, line);
      if (edges == 0) continue;
      for (int gx = 0; gx < texture.width; ++gx) {
        if (codes[gx] != detail::kAlphaNeedsWork) continue;
        const float alpha = compositeAlpha(pixels, texture.bytesPerRow, matteBytes,
                                           columns[static_cast<std::size_t>(gx)], row, gx, gy);
        const float clamped = std::clamp(alpha, 0.0f, 1.0f);
        line[gx * 4 + 3] = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
      }
    }
  });
}

void MatteCompositor::useKernelsForTesting(const detail::PixelKernels& kernels) {
  kernels_ = &kernels;
}

}  // namespace halvard::person_matte
