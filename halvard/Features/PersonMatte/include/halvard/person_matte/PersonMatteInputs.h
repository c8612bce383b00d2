// PersonMatteInputs: cuts a camera frame's window out, scales it to each grid of the network by
// averaging bilinear samples, and writes normalised colour planes (-1..1, half precision).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteNetwork.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/RowWorkers.h>
#include <platform/media/SurfacePixelBuffer.h>
#include <platform/ml/Model.h>

namespace halvard::person_matte {

namespace detail {
struct PixelKernels;
}

// Three planes of w x h half floats one after the other (red, green, blue), seen by the network
// as a [1, 3, h, w] multi-array: the pass writes the array's own memory.
class InputPlanes {
 public:
  // Throws PersonMatteError (noMetal) "no <w>×<h> input planes" for a size that cannot be made.
  InputPlanes(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  const platform::ml::MultiArray& array() const { return array_; }
  platform::ml::MultiArray& array() { return array_; }

 private:
  int width_;
  int height_;
  platform::ml::MultiArray array_;
};

// One thread at a time.
class PersonMatteInputs {
 public:
  static constexpr int kFullWidth = kMatteWidth;
  static constexpr int kFullHeight = kMatteHeight;
  static constexpr std::size_t kGuideBytes = 3 * kMatteBytes;  // 1,769,472

  // Throws PersonMatteError (noMetal) for an unusable window or grid.
  PersonMatteInputs(const MatteWindow& window, GridSize coarseSize,
                    std::optional<GridSize> contextSize);
  // With `helperThreads` threads beside the caller for the passes (0: the caller alone, as the
  // sweep's lanes want, which already run one per core).
  PersonMatteInputs(const MatteWindow& window, GridSize coarseSize,
                    std::optional<GridSize> contextSize, int helperThreads);
  ~PersonMatteInputs();
  PersonMatteInputs(const PersonMatteInputs&) = delete;
  PersonMatteInputs& operator=(const PersonMatteInputs&) = delete;

  // Fills every plane from the frame's window. The frame is read under its surface's lock.
  // Throws PersonMatteError (noMetal) for a frame that is not BGRA or has no pixels.
  void prepare(const platform::media::SurfacePixelBuffer& frame);
  void prepare(const platform::media::PixelBuffer& frame);
  void prepare(const BgraFrame& frame);

  // The full planes as 8-bit colour, red, then green, then blue (kGuideBytes bytes).
  void copyGuide(std::vector<std::uint8_t>& guide) const;

  const InputPlanes& coarse() const { return coarse_; }
  const InputPlanes& full() const { return full_; }
  const std::optional<InputPlanes>& context() const { return context_; }
  const MatteWindow& window() const { return window_; }

  // Samples per output pixel along one axis: the window's extent in frame pixels over the
  // plane's, rounded half away from zero and limited to 1..4 (1 when either is not positive).
  static int taps(double windowExtentInPixels, int planePixels);

  // The passes' loops from another table (tests compare the vector loops with the scalar ones).
  void useKernelsForTesting(const detail::PixelKernels& kernels);

  struct PlaneSampling;  // what a plane reads of a frame of one size; internal

 private:
  void fill(const BgraFrame& frame, InputPlanes& planes, PlaneSampling& plan, int tapsAcross,
            int tapsDown);

  InputPlanes coarse_;
  InputPlanes full_;
  std::optional<InputPlanes> context_;
  MatteWindow window_;
  std::unique_ptr<platform::media::RowWorkers> rowWorkers_;  // the passes' helper threads
  const detail::PixelKernels* kernels_;
  std::unique_ptr<PlaneSampling> samplings_[3];  // coarse, context, full
};

}  // namespace halvard::person_matte
