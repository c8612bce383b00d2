/*
 * Stores an image as one or more planes, in memory the buffer owns or in memory lent to it, and
 * recycles owned buffers through a pool. Both constructors check their sizes and fill the plane
 * list, which the accessors read with a bounds check. A pool hands out shared pointers whose
 * deleter returns the buffer to a mutex-guarded free list, so dropping the last reference is what
 * recycles it.
 */
#include "platform/media/PixelBuffer.h"

#include <mutex>
#include <stdexcept>

namespace platform::media {

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height, int rowAlignment)
    : format_(format), width_(width), height_(height) {
  if (width <= 0 || height <= 0 || rowAlignment <= 0) {
    throw std::invalid_argument("pixel buffer size must be positive");
  }
  // Rounds a row up to the alignment: 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
  // Readers must therefore step by bytesPerRow, not by width.
  auto align = [&](int bytes) { return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment; };
  auto addPlane = [&](int w, int h, int bytesPerSample) {
    Plane p;
    p.width = w;
    p.height = h;
    p.bytesPerRow = align(w * bytesPerSample);
    p.bytesPerSample = bytesPerSample;
    p.bytes.assign(static_cast<size_t>(p.bytesPerRow) * h, 0);
    planes_.push_back(std::move(p));
  };
  switch (format) {
    case PixelFormat::yuv420BiPlanarFullRange:
    case PixelFormat::yuv420BiPlanarVideoRange:
      if (width % 2 || height % 2) throw std::invalid_argument("4:2:0 sizes must be even");
      addPlane(width, height, 1);
      // One sample here is a two-byte chroma pair, so the half-width plane has as many pixel bytes
      // per row as the first plane. Odd sizes are refused above because halving would lose a
      // column or row.
      addPlane(width / 2, height / 2, 2);
      break;
    case PixelFormat::yuv420PlanarFullRange:
      if (width % 2 || height % 2) throw std::invalid_argument("4:2:0 sizes must be even");
      addPlane(width, height, 1);
      addPlane(width / 2, height / 2, 1);
      addPlane(width / 2, height / 2, 1);
      break;
    case PixelFormat::bgra32:
      addPlane(width, height, 4);
      break;
    case PixelFormat::unknown:
      throw std::invalid_argument("unknown pixel format");
  }
}

// Wraps memory without copying it. The memory must stay valid as long as the buffer; `keeper` is
// held for that time and can own it.
PixelBuffer::PixelBuffer(int width, int height, int bytesPerRow, std::uint8_t* memory,
                         std::shared_ptr<const void> keeper)
    : format_(PixelFormat::bgra32), width_(width), height_(height), keeper_(std::move(keeper)) {
  if (width <= 0 || height <= 0 || bytesPerRow < 4 * width || memory == nullptr) {
    throw std::invalid_argument("lent pixel memory must hold the rows");
  }
  Plane p;
  p.width = width;
  p.height = height;
  p.bytesPerRow = bytesPerRow;
  p.bytesPerSample = 4;
  p.lent = memory;
  planes_.push_back(std::move(p));
}

int PixelBuffer::planeWidth(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[plane].width : 0;
}
int PixelBuffer::planeHeight(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[plane].height : 0;
}
int PixelBuffer::bytesPerRow(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[plane].bytesPerRow : 0;
}
int PixelBuffer::bytesPerSample(int plane) const {
  return plane >= 0 && plane < planeCount() ? planes_[plane].bytesPerSample : 0;
}
// Returns null for a plane out of range, where the size accessors return 0.
uint8_t* PixelBuffer::baseAddress(int plane) {
  if (plane < 0 || plane >= planeCount()) return nullptr;
  Plane& p = planes_[plane];
  return p.lent != nullptr ? p.lent : p.bytes.data();
}
const uint8_t* PixelBuffer::baseAddress(int plane) const {
  return const_cast<PixelBuffer*>(this)->baseAddress(plane);
}

// Kept apart from the pool so that a buffer's deleter can refer to it without keeping the pool
// alive.
struct PixelBufferPool::State {
  std::mutex mutex;
  std::vector<std::unique_ptr<PixelBuffer>> free;  // guarded by mutex
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(PixelFormat format, int width, int height) {
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(format, width, height));
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height)
    : format_(format), width_(width), height_(height), state_(std::make_shared<State>()) {}

// A recycled buffer still holds its earlier pixels, while a new one is zeroed, so callers must not
// count on cleared memory. Sizes are checked by the buffer's constructor, so a bad pool size
// throws here and not in make.
std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->free.empty()) {
      buffer = std::move(state_->free.back());
      state_->free.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<PixelBuffer>(format_, width_, height_);
  // Buffers go back to the pool's state, which outlives the pool while any buffer is out.
  std::weak_ptr<State> state = state_;
  // The deleter holds a weak reference: once the state is gone, the lock fails and the buffer is
  // deleted.
  return std::shared_ptr<PixelBuffer>(buffer.release(), [state](PixelBuffer* b) {
    if (auto s = state.lock()) {
      std::lock_guard lock(s->mutex);
      // At most 16 idle buffers are kept; further ones are freed.
      if (s->free.size() < 16) {
        s->free.emplace_back(b);
        return;
      }
    }
    delete b;
  });
}

}  // namespace platform::media
