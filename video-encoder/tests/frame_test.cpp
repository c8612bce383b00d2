// Pictures, padding, lazy half-sample tiles and pools.
#include "frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "dsp/mc.h"
#include "test_util.h"

namespace video_encoder::frame {
namespace {

void fill_random(Plane& p, std::mt19937& rng) {
  for (size_t r = 0; r < p.height; ++r) {
    for (size_t x = 0; x < p.width; ++x)
      *p.at(static_cast<ptrdiff_t>(x), static_cast<ptrdiff_t>(r)) = static_cast<uint8_t>(rng());
  }
}

TEST(Frame, LayoutAndPadding) {
  auto f = Frame::with_hpel(642, 362, false);
  EXPECT_EQ(f->y.stride, 832u);
  EXPECT_EQ(f->y.origin, 64u * 832 + 128);
  EXPECT_EQ(f->y.data.size(), (362u + 128) * 832 + 128);
  EXPECT_EQ(f->u.stride, 448u);
  EXPECT_EQ(f->u.origin, 32u * 448 + 96);
  EXPECT_EQ(f->u.data.size(), (181u + 64) * 448 + 128);
  EXPECT_EQ(f->u.pad, 32u);
  EXPECT_EQ(f->luma_rows_ready.load(), kRowsNotReady);
  EXPECT_EQ(f->hpel, nullptr);

  std::mt19937 rng(test::test_seed());
  for (Plane* p : {&f->y, &f->u}) {
    fill_random(*p, rng);
    auto bytes = [](const Plane& q) {
      return std::vector<uint8_t>(q.data.data(), q.data.data() + q.data.size());
    };
    const auto before = bytes(*p);
    p->pad_rows_lr(5, 5);
    EXPECT_EQ(bytes(*p), before);
    p->pad_all();
    const ptrdiff_t w = static_cast<ptrdiff_t>(p->width), h = static_cast<ptrdiff_t>(p->height);
    const ptrdiff_t pad = static_cast<ptrdiff_t>(p->pad);
    for (ptrdiff_t y = -pad; y < h + pad; ++y) {
      const ptrdiff_t sy = std::clamp<ptrdiff_t>(y, 0, h - 1);
      for (ptrdiff_t x = -pad; x < w + pad; ++x) {
        const ptrdiff_t sx = std::clamp<ptrdiff_t>(x, 0, w - 1);
        ASSERT_EQ(*p->at(x, y), *p->at(sx, sy)) << x << "," << y;
      }
    }
  }
}

// Half-sample values computed directly over the whole padded plane.
void expect_hpel_matches(Frame& f, int x0, int y0, int x1, int y1) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(f.y.stride);
  std::vector<uint8_t> h(x1 - x0 + 1), v(h.size()), c(h.size());
  for (int r = y0; r <= y1; ++r) {
    dsp::mc::hpel_row(f.y.at(x0, r), stride, h.data(), v.data(), c.data(), h.size());
    for (int x = x0; x <= x1; ++x) {
      ASSERT_EQ(*f.hpel->h.at(x, r), h[x - x0]) << x << "," << r;
      ASSERT_EQ(*f.hpel->v.at(x, r), v[x - x0]) << x << "," << r;
      ASSERT_EQ(*f.hpel->c.at(x, r), c[x - x0]) << x << "," << r;
    }
  }
}

// Plane memory, small from the heap and large mapped on page boundaries, comes zeroed (or
// filled) and moves without copying.
TEST(PlaneMemory, ZeroedFilledAndMoved) {
  for (size_t n : {size_t{100}, size_t{5} << 20}) {
    for (uint8_t value : {uint8_t{0}, uint8_t{7}}) {
      PlaneMemory m;
      m.assign(n, value);
      ASSERT_EQ(m.size(), n);
      EXPECT_EQ(std::count(m.data(), m.data() + n, value), static_cast<ptrdiff_t>(n));
      if (n > (size_t{2} << 20)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data()) % 4096, 0u);
      }
      m[n - 1] = 9;
      const uint8_t* at = m.data();
      PlaneMemory moved(std::move(m));
      EXPECT_EQ(moved.data(), at);
      EXPECT_EQ(moved[n - 1], 9);
      EXPECT_EQ(m.size(), 0u);
      m.assign(16, 0);  // a moved-from buffer takes memory again
      EXPECT_EQ(m[15], 0);
    }
  }
}

// A picture's planes share one block: each comes zeroed and owns its whole extent, borders
// included, without touching another's.
TEST(Frame, PlanesShareOneBlockWithoutOverlap) {
  for (auto [w, h] : {std::pair<size_t, size_t>{64, 48}, {1920, 1088}}) {
    for (bool hpel : {false, true}) {
      auto f = Frame::with_hpel(w, h, hpel);
      std::vector<Plane*> planes = {&f->y, &f->u, &f->v};
      if (hpel) planes.insert(planes.end(), {&f->hpel->h, &f->hpel->v, &f->hpel->c});
      for (size_t k = 0; k < planes.size(); ++k) {
        Plane& p = *planes[k];
        ASSERT_EQ(std::count(p.data.begin(), p.data.end(), 0),
                  static_cast<ptrdiff_t>(p.data.size()));
        ASSERT_EQ(p.data.size(),
                  (k == 0 || k >= 3 ? (h + 128) * p.stride : (h / 2 + 64) * p.stride) + 128);
        std::fill(p.data.begin(), p.data.end(), static_cast<uint8_t>(k + 1));
      }
      for (size_t k = 0; k < planes.size(); ++k) {
        const Plane& p = *planes[k];
        EXPECT_EQ(std::count(p.data.begin(), p.data.end(), static_cast<uint8_t>(k + 1)),
                  static_cast<ptrdiff_t>(p.data.size()))
            << w << "x" << h << " plane " << k;
      }
    }
  }
}

TEST(Frame, LazyHalfSamplesCoverWhatIsAsked) {
  std::mt19937 rng(test::test_seed());
  auto f = Frame::with_hpel(300, 100, true);
  fill_random(f->y, rng);
  f->y.pad_all();
  f->luma_rows_ready.store(100 + 64);
  EXPECT_EQ(f->tile_columns(), (300u + 250) / 128);
  EXPECT_EQ(f->tile_rows(), (100u + 130) / 8);

  // A request whose last row and column are the first of a tile computes that tile too.
  f->ensure_hpel(0, -54, 66, -46);  // column 66 starts tile column 1, row -46 tile row 2
  EXPECT_EQ(f->tile_state(2, 1), 2);
  EXPECT_EQ(f->tile_state(2, 0), 2);
  EXPECT_EQ(f->tile_state(3, 1), 0);
  EXPECT_EQ(f->tile_state(2, 2), 0);
  expect_hpel_matches(*f, 66, -46, 66, -46);

  // A request entirely left of and above the tiles still covers tile (0, 0).
  f->ensure_hpel(-100, -100, -70, -70);
  EXPECT_EQ(f->tile_state(0, 0), 2);

  // Everything, then every sample from -62 to 60 beyond the picture equals the direct filter.
  f->ensure_hpel(-62, -62, 300 + 60, 100 + 60);
  for (size_t i = 0; i < f->tile_rows(); ++i) {
    for (size_t j = 0; j < f->tile_columns(); ++j) EXPECT_EQ(f->tile_state(i, j), 2);
  }
  expect_hpel_matches(*f, -62, -62, 300 + 60, 100 + 60);

  // Reuse resets the states.
  f->reset_states();
  EXPECT_EQ(f->tile_state(0, 0), 0);
  EXPECT_EQ(f->luma_rows_ready.load(), kRowsNotReady);
}

TEST(Frame, TwoThreadsAskForTheSameTile) {
  auto f = Frame::with_hpel(64, 64, true);
  f->y.pad_all();
  f->luma_rows_ready.store(0);  // not enough for tile row 9: the first thread waits for rows
  const uint64_t done0 = TILES_DONE.load(), wait0 = TILES_WAIT.load();
  std::thread a([&] { f->ensure_hpel(0, 10, 0, 10); });
  while (f->tile_state(9, 0) != 1) std::this_thread::yield();
  std::thread b([&] { f->ensure_hpel(0, 10, 0, 10); });
  while (TILES_WAIT.load() == wait0) std::this_thread::yield();
  EXPECT_EQ(f->tile_state(9, 0), 1);
  f->luma_rows_ready.store(64 + 64);
  a.join();
  b.join();
  EXPECT_EQ(f->tile_state(9, 0), 2);
  EXPECT_EQ(TILES_DONE.load() - done0, 1u);
  EXPECT_EQ(TILES_WAIT.load() - wait0, 1u);
  EXPECT_GT(LUMA_WAIT.load(), 0u);
}

TEST(FrameDeathTest, TilesOfAPictureWithoutHalfSamplesStop) {
  auto f = Frame::with_hpel(64, 64, false);
  EXPECT_DEATH(f->ensure_hpel(0, 0, 1, 1), "half-sample");
}

TEST(FramePool, RecyclesAndFrees) {
  auto pool = FramePool::make(64, 48, true);
  Frame* first = nullptr;
  {
    PooledFrame a = pool->get();
    first = a.get();
    a->luma_rows_ready.store(5);
    a->y.data[a->y.origin] = 77;
    PooledFrame shared = a;  // a second holder
    a.reset();
    EXPECT_EQ(pool->free_count(), 0u);
  }
  EXPECT_EQ(pool->free_count(), 1u);
  PooledFrame again = pool->get();
  EXPECT_EQ(again.get(), first);                            // the most recently returned
  EXPECT_EQ(again->luma_rows_ready.load(), kRowsNotReady);  // states reset
  EXPECT_EQ(again->y.data[again->y.origin], 77);            // samples kept
  // A picture of another size, or without half-sample planes, is freed instead of pooled.
  pool->put(Frame::with_hpel(32, 48, true));
  pool->put(Frame::with_hpel(64, 48, false));
  EXPECT_EQ(pool->free_count(), 0u);
  pool->put(Frame::with_hpel(64, 48, true));
  EXPECT_EQ(pool->free_count(), 1u);
}

}  // namespace
}  // namespace video_encoder::frame
