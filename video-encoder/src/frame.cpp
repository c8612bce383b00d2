// Padded planes, lazy half-sample tiles and picture pools.
#include "frame.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "dsp/mc.h"

namespace video_encoder::frame {

// Allocates padded picture planes, replicates their edges, fills half-sample planes on demand and
// recycles whole pictures. Frame::with_hpel carves one block into all planes, which merely borrow
// it. The picture's coder raises luma_rows_ready as rows become final; ensure_hpel maps a
// requested area to tiles, claims missing ones through an atomic state and lets compute_tile wait
// for the luma it reads. FramePool::get hands out a picture with its states reset and a deleter
// that brings it back. The counters are relaxed statistics and order nothing between threads.
std::atomic<uint64_t> TILES_DONE{0};
std::atomic<uint64_t> TILES_WAIT{0};
std::atomic<uint64_t> LUMA_WAIT{0};

namespace {

size_t round_up64(size_t v) { return (v + 63) / 64 * 64; }

}  // namespace

PlaneMemory& PlaneMemory::operator=(PlaneMemory&& other) noexcept {
  // Without this test a self-move would release the memory and then keep null. The exchanges leave
  // other empty, so its destructor frees nothing.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

void PlaneMemory::assign(size_t n, uint8_t value) {
  release();
  constexpr size_t kLarge = size_t{2} << 20;
  if (n >= kLarge) {
    // Fresh anonymous memory is zero. Small pages: a picture's half-sample planes are filled
    // tile by tile where the motion search looks, and a huge page would be cleared (and
    // compacted for) whole at the first touch of any part of it. The pages are made at once,
    // for writing: a page read first (a search reaching rows not filled yet) maps the shared
    // zero page, and the write that follows replaces it with a TLB flush on every core the
    // process runs on, which took a tenth of a hybrid export's CPU time in those interrupts.
    const size_t mapped = (n + 4095) / 4096 * 4096;
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      std::fprintf(stderr, "video-encoder: out of memory for a picture plane\n");
      std::abort();
    }
    ::madvise(m, mapped, MADV_NOHUGEPAGE);  // advice only
    if (::madvise(m, mapped, MADV_POPULATE_WRITE) != 0) {
      // Kernels before 5.14: touching each page for writing does the same.
      for (size_t at = 0; at < mapped; at += 4096) static_cast<volatile uint8_t*>(m)[at] = 0;
    }
    // A non-null mapping_ makes release() unmap instead of free. munmap needs the page-rounded
    // length, while size_ below keeps the n asked for.
    mapping_ = m;
    mapped_ = mapped;
    data_ = static_cast<uint8_t*>(m);
    if (value != 0) std::memset(data_, value, n);
  } else if (n > 0) {
    data_ = static_cast<uint8_t*>(value == 0 ? std::calloc(n, 1) : std::malloc(n));
    if (data_ == nullptr) {
      std::fprintf(stderr, "video-encoder: out of memory for a picture plane\n");
      std::abort();
    }
    if (value != 0) std::memset(data_, value, n);
  }
  size_ = n;
}

void PlaneMemory::borrow(uint8_t* data, size_t n) {
  release();
  data_ = data;
  size_ = n;
  borrowed_ = true;
}

// borrowed_ is tested first, because a borrowed pointer has no mapping_ and would otherwise reach
// free(). Clearing every field makes a second call harmless, and assign(), borrow() and the move
// all start from here.
void PlaneMemory::release() noexcept {
  if (borrowed_) {
    // Another owner's memory.
  } else if (mapping_ != nullptr) {
    ::munmap(mapping_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mapped_ = 0;
  borrowed_ = false;
}

namespace {

Plane luma_layout(size_t w, size_t h) {
  Plane p;
  p.width = w;
  p.height = h;
  p.pad = 64;
  p.stride = round_up64(w + 128);
  // The 64 rows above and 128 bytes put column 0 on a multiple of 64 from the start of the memory,
  // and column -64 at byte 64 of its row. For w = 1920 the stride is 2048 and the origin 131200.
  p.origin = 64 * p.stride + 128;
  return p;
}

Plane chroma_layout(size_t w, size_t h) {
  Plane p;
  p.width = w / 2;
  p.height = h / 2;
  p.pad = 32;
  p.stride = round_up64(w / 2 + 64);
  // Column -32 falls at byte 64 of its row, as the luma border does, so column 0 is a multiple of
  // 32 but not of 64. For w = 1920 the stride is 1024 and the origin 32864.
  p.origin = 32 * p.stride + 96;
  return p;
}

}  // namespace

size_t Plane::luma_bytes(size_t w, size_t h) {
  // Rounding up keeps the next plane in a shared block on a 64-byte multiple. The + 128 matches
  // the shift in the origin, without which the last border row would run past the end.
  return round_up64((h + 128) * luma_layout(w, h).stride + 128);
}

size_t Plane::chroma_bytes(size_t w, size_t h) {
  return round_up64((h / 2 + 64) * chroma_layout(w, h).stride + 128);
}

Plane Plane::luma(size_t w, size_t h) {
  Plane p = luma_layout(w, h);
  p.data.assign((h + 128) * p.stride + 128, 0);
  return p;
}

Plane Plane::chroma(size_t w, size_t h) {
  Plane p = chroma_layout(w, h);
  p.data.assign((h / 2 + 64) * p.stride + 128, 0);
  return p;
}

Plane Plane::luma_in(size_t w, size_t h, uint8_t* memory) {
  Plane p = luma_layout(w, h);
  p.data.borrow(memory, (h + 128) * p.stride + 128);
  return p;
}

Plane Plane::chroma_in(size_t w, size_t h, uint8_t* memory) {
  Plane p = chroma_layout(w, h);
  p.data.borrow(memory, (h / 2 + 64) * p.stride + 128);
  return p;
}

void Plane::pad_rows_lr(size_t first, size_t end) {
  end = std::min(end, height);
  for (size_t r = first; r < end; ++r) {
    uint8_t* row = at(0, static_cast<ptrdiff_t>(r));
    std::memset(row - pad, row[0], pad);
    std::memset(row + width, row[width - 1], pad);
  }
}

void Plane::pad_all() {
  // The side borders come first, since the copies below take whole rows and thereby fill the
  // corners too.
  pad_rows_lr(0, height);
  const ptrdiff_t p = static_cast<ptrdiff_t>(pad);
  const uint8_t* first = at(-p, 0);
  const uint8_t* last = at(-p, static_cast<ptrdiff_t>(height) - 1);
  for (ptrdiff_t k = 1; k <= p; ++k) {
    // Copying stride bytes from column -pad covers the row and both borders, as the stride is at
    // least width + 2 * pad. The final copy ends 64 bytes before the end of the plane's memory.
    std::memcpy(at(-p, -k), first, stride);
    std::memcpy(at(-p, static_cast<ptrdiff_t>(height) - 1 + k), last, stride);
  }
}

std::unique_ptr<Frame> Frame::with_hpel(size_t width, size_t height, bool hpel) {
  auto f = std::make_unique<Frame>();
  const size_t luma = Plane::luma_bytes(width, height), chroma = Plane::chroma_bytes(width, height);
  // The block holds y, u and v, then the h, v and c planes if wanted. At 1920x1088 a luma plane
  // takes 2490496 bytes and a chroma plane 622720, so 11207424 in all with half-sample planes.
  f->block_.assign((hpel ? 4 : 1) * luma + 2 * chroma, 0);
  uint8_t* m = f->block_.data();
  f->y = Plane::luma_in(width, height, m);
  f->u = Plane::chroma_in(width, height, m + luma);
  f->v = Plane::chroma_in(width, height, m + luma + chroma);
  if (hpel) {
    uint8_t* h = m + luma + 2 * chroma;
    f->hpel = std::make_unique<HpelPlanes>(HpelPlanes{Plane::luma_in(width, height, h),
                                                      Plane::luma_in(width, height, h + luma),
                                                      Plane::luma_in(width, height, h + 2 * luma)});
    // The tile counts are derived from y's size, so y has to be laid out before this.
    f->tile_count_ = f->tile_columns() * f->tile_rows();
    f->tiles_ = std::make_unique<std::atomic<uint8_t>[]>(f->tile_count_);
    for (size_t i = 0; i < f->tile_count_; ++i) f->tiles_[i].store(0, std::memory_order_relaxed);
  }
  return f;
}

void Frame::reset_states() {
  for (size_t i = 0; i < tile_count_; ++i) tiles_[i].store(0, std::memory_order_relaxed);
  luma_rows_ready.store(kRowsNotReady, std::memory_order_release);
}

void Frame::mark_tiles_done() {
  // Call this after the half-sample rows are written: the release store pairs with the acquire
  // load in ensure_hpel, which then reads the planes without computing anything.
  for (size_t i = 0; i < tile_count_; ++i) tiles_[i].store(2, std::memory_order_release);
}

void Frame::compute_tile(size_t i, size_t j) {
  const int W = static_cast<int>(y.width), H = static_cast<int>(y.height);
  const int ti = static_cast<int>(i), tj = static_cast<int>(j);
  // Tile row ti covers rows 8 * ti - 62 to 8 * ti - 55, cut off after H + 60. The six-tap filter
  // reaches 3 rows further down, so ti = 10 fills rows 18 to 25 and needs 29 luma rows ready (0 to
  // 28).
  const int stop = std::min(H + 61, 8 * ti - 54);
  const int32_t need = std::min(H + 64, stop + 3);
  // This loop ends only when another thread publishes the rows, so a thread must not ask for tiles
  // that depend on rows it has yet to publish itself.
  while (luma_rows_ready.load(std::memory_order_acquire) < need) {
    LUMA_WAIT.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::yield();
  }
  // Starting at -62 and ending at W + 60 keeps the filter's reach of 2 samples before and 3 after
  // inside the 64-sample border.
  const int x_begin = 128 * tj - 62;
  const int x_end = std::min(W + 61, 128 * tj + 66);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(y.stride);
  for (int k = 8 * ti - 62; k < stop; ++k) {
    dsp::mc::hpel_row(y.at(x_begin, k), stride, hpel->h.at(x_begin, k), hpel->v.at(x_begin, k),
                      hpel->c.at(x_begin, k), static_cast<size_t>(x_end - x_begin));
  }
}

void Frame::ensure_hpel(int x0, int y0, int x1, int y1) {
  if (!hpel) {
    std::fprintf(stderr, "video-encoder: half-sample tiles asked of a picture without them\n");
    std::abort();
  }
  const int W = static_cast<int>(y.width), H = static_cast<int>(y.height);
  // The last row (column) asked for selects the tile that holds it, -62 .. H + 60 (W + 60) being
  // the range the tiles cover; a request beyond it still gets the edge tile.
  const int last_row = std::clamp(y1, -62, H + 60);
  const int last_col = std::clamp(x1, -62, W + 60);
  // The shifts invert the layout in compute_tile: row 20 gives (20 + 62) >> 3 = 10, and column 100
  // gives (100 + 62) >> 7 = 1, the tile of columns 66 to 193.
  const int i0 = y0 < -61 ? 0 : (y0 + 62) >> 3;
  const int i1 = (last_row + 62) >> 3;
  const int j0 = x0 < -61 ? 0 : (x0 + 62) >> 7;
  const int j1 = (last_col + 62) >> 7;
  if (i0 > i1 || j0 > j1) return;
  const size_t cols = tile_columns();
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      std::atomic<uint8_t>& s = tiles_[static_cast<size_t>(i) * cols + static_cast<size_t>(j)];
      if (s.load(std::memory_order_acquire) == 2) continue;
      uint8_t expected = 0;
      // States go 0 (missing), 1 (being computed), 2 (done). Only the thread that turns 0 into 1
      // computes the tile; the others wait, yielding after 64 polls because the owner may itself
      // be waiting for luma rows.
      if (!s.compare_exchange_strong(expected, 1, std::memory_order_seq_cst)) {
        if (expected == 2) continue;
        TILES_WAIT.fetch_add(1, std::memory_order_relaxed);
        for (int polls = 0; s.load(std::memory_order_acquire) != 2; ++polls) {
          if (polls < 64) {
            _mm_pause();
          } else {
            std::this_thread::yield();
          }
        }
        continue;
      }
      compute_tile(static_cast<size_t>(i), static_cast<size_t>(j));
      // The release store comes after the samples are written, so whoever loads 2 with acquire
      // sees the whole tile.
      s.store(2, std::memory_order_release);
      TILES_DONE.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

std::shared_ptr<FramePool> FramePool::make(size_t width, size_t height, bool hpel) {
  return std::shared_ptr<FramePool>(new FramePool(width, height, hpel));
}

PooledFrame FramePool::get() {
  std::unique_ptr<Frame> f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      f = std::move(free_.back());
      free_.pop_back();
    }
  }
  // Allocation happens outside the lock, so mapping a large picture does not hold up other users
  // of the pool.
  if (!f) f = Frame::with_hpel(width_, height_, hpel_);
  // Samples, index and stamps still hold the previous picture's values after this.
  f->reset_states();
  std::shared_ptr<FramePool> self = shared_from_this();
  // The deleter's reference keeps the pool alive while a picture is out. free_ holds plain
  // unique_ptrs, so returned pictures form no cycle with the pool.
  return PooledFrame(f.release(), [self](Frame* p) { self->put(std::unique_ptr<Frame>(p)); });
}

void FramePool::put(std::unique_ptr<Frame> f) {
  if (!f) return;
  if (f->y.width != width_ || f->y.height != height_ || (f->hpel != nullptr) != hpel_) return;
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(f));
}

size_t FramePool::free_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return free_.size();
}

}  // namespace video_encoder::frame
