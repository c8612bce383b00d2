// frame::Frame, Plane and FramePool: padded 4:2:0 pictures with optional half-sample planes
// filled tile by tile on demand, recycled through pools and shared as PooledFrame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace video_encoder::frame {

// The zeroed sample memory of a plane. Large buffers are mapped from the system on their own,
// in small pages: they need no clearing of their own, and only the parts a picture touches are
// ever backed.
class PlaneMemory {
 public:
  PlaneMemory() = default;
  PlaneMemory(PlaneMemory&& other) noexcept { *this = std::move(other); }
  PlaneMemory& operator=(PlaneMemory&& other) noexcept;
  PlaneMemory(const PlaneMemory&) = delete;
  PlaneMemory& operator=(const PlaneMemory&) = delete;
  ~PlaneMemory() { release(); }

  // n bytes, every one `value` (0 for the planes). Memory exhaustion ends the process.
  void assign(size_t n, uint8_t value);
  // n bytes at data, owned elsewhere (a frame's one block for all its planes); never freed here.
  void borrow(uint8_t* data, size_t n);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  // Same size and bytes.
  bool operator==(const PlaneMemory& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
  }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // the whole mapping, or null for heap memory
  size_t mapped_ = 0;
  bool borrowed_ = false;
};

// One padded 8-bit plane. Sample x of row r lies at origin + r * stride + x; rows -pad .. and
// columns -pad .. width + pad - 1 exist.
struct Plane {
  PlaneMemory data;
  size_t stride = 0;
  size_t width = 0;
  size_t height = 0;
  size_t pad = 0;
  size_t origin = 0;

  static Plane luma(size_t width, size_t height);
  static Plane chroma(size_t width, size_t height);  // of a luma size
  // The same planes in memory owned elsewhere (zeroed, at least *_bytes long, 64-byte aligned).
  static size_t luma_bytes(size_t width, size_t height);
  static size_t chroma_bytes(size_t width, size_t height);
  static Plane luma_in(size_t width, size_t height, uint8_t* memory);
  static Plane chroma_in(size_t width, size_t height, uint8_t* memory);

  uint8_t* at(ptrdiff_t x, ptrdiff_t y) {
    return data.data() + static_cast<ptrdiff_t>(origin) + y * static_cast<ptrdiff_t>(stride) + x;
  }
  const uint8_t* at(ptrdiff_t x, ptrdiff_t y) const {
    return data.data() + static_cast<ptrdiff_t>(origin) + y * static_cast<ptrdiff_t>(stride) + x;
  }
  // Replicates the first and last sample of rows first_row .. end_row - 1 into the borders.
  void pad_rows_lr(size_t first_row, size_t end_row);
  // Left and right borders of every row, then the first and last rows (with their borders)
  // copied into the borders above and below.
  void pad_all();
};

// Statistics of the lazy half-sample fill (process-wide): tiles computed, waits on a tile that
// another thread was computing, waits for luma rows.
extern std::atomic<uint64_t> TILES_DONE;
extern std::atomic<uint64_t> TILES_WAIT;
extern std::atomic<uint64_t> LUMA_WAIT;

inline constexpr int32_t kRowsNotReady = INT32_MIN;

struct HpelPlanes {
  Plane h, v, c;  // the standard's b, h and j positions
};

class Frame {
 public:
  // A zeroed picture; with hpel also the half-sample planes and their tile states.
  static std::unique_ptr<Frame> with_hpel(size_t width, size_t height, bool hpel);

  // Makes sure the half-sample values of luma columns x0..x1 and rows y0..y1 (inclusive, down to
  // -62 in the border) exist, computing missing tiles of 128 columns by 8 rows. Several threads
  // may ask at once; each tile is computed once. Waits for the luma rows a tile reads.
  void ensure_hpel(int x0, int y0, int x1, int y1);

  // Tile states back to "not computed" and the ready rows to none (for reuse).
  void reset_states();

  size_t tile_columns() const { return (y.width + 250) / 128; }
  size_t tile_rows() const { return (y.height + 130) / 8; }
  uint8_t tile_state(size_t row, size_t col) const {
    return tiles_[row * tile_columns() + col].load(std::memory_order_acquire);
  }

  Plane y, u, v;
  std::unique_ptr<HpelPlanes> hpel;
  // Luma rows from the top whose samples and side borders are final; height + 64 once the bottom
  // border is too. Raised by the picture's own coder.
  std::atomic<int32_t> luma_rows_ready{kRowsNotReady};
  // Half-sample planes filled on demand by ensure_hpel (else row by row by the picture's coder).
  bool lazy_hpel = true;
  // Marks every half-sample tile as computed (for planes filled row by row).
  void mark_tiles_done();

  // Of an ingested source picture: its number in input order, and per macroblock the number of
  // the last picture in which the macroblock's samples changed (empty when not recorded).
  uint64_t index = 0;
  std::vector<uint64_t> stamps;

 private:
  void compute_tile(size_t i, size_t j);

  std::unique_ptr<std::atomic<uint8_t>[]> tiles_;
  size_t tile_count_ = 0;
  // The memory of every plane above, in one block: huge pages are then filled by planes, not
  // by the rounding of each plane up to a page of its own.
  PlaneMemory block_;
};

class FramePool;

// A picture from a pool, shared by reference count; the last holder gives it back.
using PooledFrame = std::shared_ptr<Frame>;

class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  static std::shared_ptr<FramePool> make(size_t width, size_t height, bool hpel);

  // The most recently returned picture or a new one; tile states and ready rows reset, samples
  // not cleared.
  PooledFrame get();
  // Takes a picture back; one of another size or half-sample layout is freed instead.
  void put(std::unique_ptr<Frame> f);
  size_t free_count();

 private:
  FramePool(size_t width, size_t height, bool hpel) : width_(width), height_(height), hpel_(hpel) {}

  std::mutex mu_;
  std::vector<std::unique_ptr<Frame>> free_;  // guarded by mu_
  const size_t width_;
  const size_t height_;
  const bool hpel_;
};

}  // namespace video_encoder::frame
