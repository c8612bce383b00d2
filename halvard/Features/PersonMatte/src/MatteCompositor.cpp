#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/surface/SurfaceLock.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Bilinear.h"
#include "RowBands.h"

namespace halvard::person_matte {

namespace {

// The parameters of one composite, in the kernel's 32-bit floats.
struct CompositeParams {
  float window[4];
  int frameWidth;
  int frameHeight;
  float matteTexel[2];
};

// The matte read through a linear sampler (clamp to edge), values 0..1.
float sampleMatte(const std::uint8_t* matte, float u, float v) {
  const auto x = detail::linearTaps(u, kMatteWidth);
  const auto y = detail::linearTaps(v, kMatteHeight);
  const std::uint8_t* top = matte + static_cast<std::size_t>(y.first) * kMatteWidth;
  const std::uint8_t* bottom = matte + static_cast<std::size_t>(y.second) * kMatteWidth;
  const float upper = top[x.first] + (top[x.second] - top[x.first]) * x.weight;
  const float lower = bottom[x.first] + (bottom[x.second] - bottom[x.first]) * x.weight;
  return (upper + (lower - upper) * y.weight) * (1.0f / 255.0f);
}

float inside(float u, float v) {
  return (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) ? 1.0f : 0.0f;
}

struct Rgb {
  float r, g, b;
};

Rgb readPixel(const std::uint8_t* frame, int bytesPerRow, int x, int y) {
  const std::uint8_t* p = frame + static_cast<std::size_t>(y) * bytesPerRow + x * 4;
  return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
}

// The frame's colour at the matte's scale around a frame coordinate.
Rgb guideAt(const std::uint8_t* frame, const CompositeParams& params, int bytesPerRow, float fx,
            float fy, float texelX, float texelY) {
  Rgb sum{0, 0, 0};
  for (int sy : {-1, 1}) {
    for (int sx : {-1, 1}) {
      const float px = std::clamp(fx + sx * texelX * 0.5f, 0.0f, 1.0f);
      const float py = std::clamp(fy + sy * texelY * 0.5f, 0.0f, 1.0f);
      const int x = std::min(static_cast<int>(px * params.frameWidth), params.frameWidth - 1);
      const int y = std::min(static_cast<int>(py * params.frameHeight), params.frameHeight - 1);
      const Rgb c = readPixel(frame, bytesPerRow, x, y);
      sum.r += c.r;
      sum.g += c.g;
      sum.b += c.b;
    }
  }
  return {sum.r * 0.25f, sum.g * 0.25f, sum.b * 0.25f};
}

float compositeAlpha(const std::uint8_t* frame, int bytesPerRow, const std::uint8_t* matte,
                     const CompositeParams& params, int gx, int gy) {
  const Rgb colour = readPixel(frame, bytesPerRow, gx, gy);
  const float fx = (static_cast<float>(gx) + 0.5f) / static_cast<float>(params.frameWidth);
  const float fy = (static_cast<float>(gy) + 0.5f) / static_cast<float>(params.frameHeight);
  const float u = (fx - params.window[0]) / params.window[2];
  const float v = (fy - params.window[1]) / params.window[3];
  if (inside(u, v) == 0.0f) return 0.0f;
  const float alpha = sampleMatte(matte, u, v);
  bool solid = true;
  for (int ty : {-2, 0, 2}) {
    for (int tx : {-2, 0, 2}) {
      if (!solid) break;
      const float tu = u + tx * params.matteTexel[0];
      const float tv = v + ty * params.matteTexel[1];
      const float tap = sampleMatte(matte, tu, tv) * inside(tu, tv);
      solid =
          std::fabs(tap - alpha) < MatteCompositor::kSolidEpsilon &&
          (alpha < MatteCompositor::kSolidEpsilon || alpha > 1.0f - MatteCompositor::kSolidEpsilon);
    }
  }
  if (solid) return alpha;
  const float texelX = params.matteTexel[0] * params.window[2];
  const float texelY = params.matteTexel[1] * params.window[3];
  float weighted = 0.0f;
  float weights = 0.0f;
  for (int ty = -1; ty <= 1; ++ty) {
    for (int tx = -1; tx <= 1; ++tx) {
      const float tu = u + tx * params.matteTexel[0];
      const float tv = v + ty * params.matteTexel[1];
      const Rgb guide =
          guideAt(frame, params, bytesPerRow, params.window[0] + tu * params.window[2],
                  params.window[1] + tv * params.window[3], texelX, texelY);
      const float dr = guide.r - colour.r;
      const float dg = guide.g - colour.g;
      const float db = guide.b - colour.b;
      const float distance2 = dr * dr + dg * dg + db * db;
      const float weight =
          std::exp(static_cast<float>(tx * tx + ty * ty) * MatteCompositor::kSpatialFalloff +
                   distance2 * MatteCompositor::kRangeFalloff);
      weighted += weight * sampleMatte(matte, tu, tv) * inside(tu, tv);
      weights += weight;
    }
  }
  return weighted / std::max(weights, 0.0001f);
}

}  // namespace

MatteCompositor::MatteCompositor(const MatteWindow& window) : window_(window) {
  requireUsableWindow(window);
}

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
  detail::forEachRowBand(texture.height, [&](int firstRow, int endRow) {
    for (int gy = firstRow; gy < endRow; ++gy) {
      for (int gx = 0; gx < texture.width; ++gx) {
        const float alpha = compositeAlpha(pixels, texture.bytesPerRow, matteBytes, params, gx, gy);
        const float clamped = std::clamp(alpha, 0.0f, 1.0f);
        pixels[static_cast<std::size_t>(gy) * texture.bytesPerRow + gx * 4 + 3] =
            static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
      }
    }
  });
}

}  // namespace halvard::person_matte
