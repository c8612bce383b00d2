// MatteCompositor: writes a 1024 x 576 matte into a BGRA frame's alpha in place, scaled to the
// frame's window and refined along colour edges (a joint bilateral filter); zero outside.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <halvard/person_matte/MatteWindow.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/RowWorkers.h>
#include <platform/media/SurfacePixelBuffer.h>
#include <platform/surface/Surface.h>

namespace halvard::person_matte {

namespace detail {
struct PixelKernels;
}

// One caller at a time.
class MatteCompositor {
 public:
  static constexpr float kSpatialFalloff = -0.5f / (0.8f * 0.8f);  // -0.78125
  static constexpr float kRangeFalloff = -0.5f / (0.12f * 0.12f);  // about -34.7222
  static constexpr float kSolidEpsilon = 0.004f;
  // The surfaces remembered at most; one more empties the map.
  static constexpr std::size_t kMaxFrameTextures = 96;

  // Throws PersonMatteError (noMetal) for an unusable window.
  explicit MatteCompositor(const MatteWindow& window);
  ~MatteCompositor();
  MatteCompositor(const MatteCompositor&) = delete;
  MatteCompositor& operator=(const MatteCompositor&) = delete;

  // Puts `matte` (at least 589,824 bytes) into the frame's alpha, under the surface's lock.
  // Throws PersonMatteError (noMetal) for a short matte; the frame is then untouched.
  void composite(std::span<const std::uint8_t> matte, platform::media::SurfacePixelBuffer& frame);
  // A frame in plain memory: noMetal "the frame is not on an IOSurface", nothing written.
  void composite(std::span<const std::uint8_t> matte, platform::media::PixelBuffer& frame);

  const MatteWindow& window() const { return window_; }
  std::size_t frameTextureCount() const { return frameTextures_.size(); }

  // The pass's loops from another table (tests compare the vector loops with the scalar ones).
  void useKernelsForTesting(const detail::PixelKernels& kernels);

  struct AxisPlan;  // what one frame column or row reads of the matte and the frame; internal

 private:
  struct FrameTexture {
    platform::surface::Surface surface;
    int width;
    int height;
    int bytesPerRow;
  };
  const FrameTexture& textures(const platform::media::SurfacePixelBuffer& frame);

  MatteWindow window_;
  std::unordered_map<std::uint32_t, FrameTexture> frameTextures_;
  std::unique_ptr<platform::media::RowWorkers> rowWorkers_;  // the pass's helper threads
  const detail::PixelKernels* kernels_;
  // Kept across frames: the axis plans of the last frame size, and the matte's neighbourhood
  // minima, maxima and codes.
  int plannedWidth_ = 0;
  int plannedHeight_ = 0;
  std::vector<AxisPlan> columns_;
  std::vector<AxisPlan> rows_;
  std::vector<std::uint8_t> low_;
  std::vector<std::uint8_t> high_;
  std::vector<std::uint8_t> texelCodes_;
};

}  // namespace halvard::person_matte
