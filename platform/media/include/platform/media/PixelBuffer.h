// PixelBuffer: an image in memory, 8-bit 4:2:0 YCbCr (bi-planar in full or video range, or
// three-plane in full range) or BGRA, with planes of their own row strides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::media {

enum class PixelFormat {
  unknown = 0,
  yuv420BiPlanarFullRange,   // "420f": Y plane, then interleaved Cb Cr at half size
  yuv420BiPlanarVideoRange,  // "420v"
  bgra32,
  yuv420PlanarFullRange,  // "f420": Y, Cb and Cr planes, the chroma at half size
};

// Plane memory is owned by the buffer (or by the pool that lent it), or lent to it by whoever
// made it. Not thread-safe: one writer at a time; readers may share it once it is filled.
class PixelBuffer {
 public:
  // A buffer of `width` x `height` pixels whose rows are padded to `rowAlignment` bytes.
  // REQUIRES: width, height > 0 and even for the 4:2:0 formats.
  PixelBuffer(PixelFormat format, int width, int height, int rowAlignment = 64);
  // A BGRA buffer over `height` rows of `bytesPerRow` bytes at `memory`, which it does not own:
  // the memory stays valid while `keeper` lives, and the buffer holds it. Copies of such a
  // buffer share the memory.
  // REQUIRES: width, height > 0 and bytesPerRow >= 4 * width.
  PixelBuffer(int width, int height, int bytesPerRow, std::uint8_t* memory,
              std::shared_ptr<const void> keeper);

  PixelFormat format() const noexcept { return format_; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  int planeCount() const noexcept { return static_cast<int>(planes_.size()); }
  int planeWidth(int plane) const;
  int planeHeight(int plane) const;
  int bytesPerRow(int plane) const;
  // Bytes of one sample of the plane: 4 for BGRA, 2 for an interleaved Cb Cr plane, otherwise 1.
  int bytesPerSample(int plane) const;
  // nullptr for a plane that does not exist.
  uint8_t* baseAddress(int plane);
  const uint8_t* baseAddress(int plane) const;

 private:
  struct Plane {
    int width = 0;  // in samples (a Cb Cr pair counts as one)
    int height = 0;
    int bytesPerRow = 0;
    int bytesPerSample = 1;
    std::vector<uint8_t> bytes;
    uint8_t* lent = nullptr;  // the memory when the buffer does not own it
  };
  PixelFormat format_;
  int width_;
  int height_;
  std::vector<Plane> planes_;
  std::shared_ptr<const void> keeper_;  // of lent memory
};

// Lends buffers of one format and size and takes them back when the last holder lets go, so a
// decoding pass allocates only as many buffers as are alive at once. Thread-safe.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> make(PixelFormat format, int width, int height);
  std::shared_ptr<PixelBuffer> createPixelBuffer();

 private:
  PixelBufferPool(PixelFormat format, int width, int height);
  void giveBack(PixelBuffer* buffer);

  struct State;
  PixelFormat format_;
  int width_;
  int height_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::media
