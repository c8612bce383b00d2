// The frame-level encoder: thread counts, levels, picture order from the frame-type decisions
// (groups, pyramid references, cuts, flushing), back-pressure, the thread pool and reference rows,
// and the same stream on any number of threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "encoder/encoder.h"
#include "test_util.h"

namespace video_encoder::encoder {
namespace {

TEST(Encoder, ThreadCounts) {
  struct Row {
    size_t cpus;
    uint64_t mbs;
    size_t threads, lookahead;
  };
  const Row rows[] = {{8, 8160, 16, 5}, {8, 14400, 12, 4}, {8, 32400, 8, 2}, {1, 100, 2, 1},
                      {2, 8161, 3, 1},  {1, 20000, 1, 1},  {64, 100, 128, 6}};
  for (const Row& r : rows) {
    const auto [threads, lookahead] = thread_counts(r.cpus, r.mbs);
    EXPECT_EQ(threads, r.threads) << r.cpus << " " << r.mbs;
    EXPECT_EQ(lookahead, r.lookahead) << r.cpus << " " << r.mbs;
  }
  EXPECT_EQ(threadpool::worker_name(3), "video-encoder-3");
  EXPECT_EQ(threadpool::worker_name(12), "video-encoder-1");  // Linux keeps 15 characters
  EXPECT_GE(threadpool::available_parallelism(), 1u);
}

TEST(Encoder, GlobalMotionOfALowresField) {
  // The most common non-zero vector, once at least 1/64 of the field (and 8 macroblocks) moves
  // with it: a scroll under a still frame; nothing for a still or scattered field.
  std::vector<Mv> field(640, Mv{});
  EXPECT_FALSE(dominant_motion({}).has_value());
  EXPECT_FALSE(dominant_motion(field).has_value());
  for (size_t i = 0; i < 9; ++i) field[i] = Mv{3, static_cast<int16_t>(i)};  // scattered
  EXPECT_FALSE(dominant_motion(field).has_value());
  for (size_t i = 100; i < 109; ++i) field[i] = Mv{0, -32};  // 9 < 640 / 64
  EXPECT_FALSE(dominant_motion(field).has_value());
  field[109] = Mv{0, -32};
  ASSERT_TRUE(dominant_motion(field).has_value());
  EXPECT_EQ(*dominant_motion(field), (Mv{0, -32}));
  for (size_t i = 200; i < 230; ++i) field[i] = Mv{-8, 16};
  EXPECT_EQ(*dominant_motion(field), (Mv{-8, 16}));
  // Small fields need eight.
  std::vector<Mv> small(100, Mv{4, 4});
  small.resize(107, Mv{});
  EXPECT_EQ(*dominant_motion(small), (Mv{4, 4}));
  EXPECT_FALSE(dominant_motion(std::vector<Mv>(7, Mv{4, 4})).has_value());
}

TEST(Encoder, MinPendingInFlightAndLevels) {
  config::EncoderConfig c = config::EncoderConfig::make(1920, 1080);
  c.rc_lookahead = 10;
  c.bframes = 3;
  std::unique_ptr<Encoder> e;
  ASSERT_TRUE(Encoder::make(c, &e, 8).ok());
  EXPECT_EQ(e->threads(), 16u);
  EXPECT_EQ(e->lookahead_threads(), 5u);
  EXPECT_EQ(e->min_pending(), 23u);
  EXPECT_EQ(e->max_in_flight(), 17u);
  EXPECT_EQ(e->params().level_idc, 40);
  c.fps_num = 60;
  ASSERT_TRUE(Encoder::make(c, &e, 8).ok());
  EXPECT_EQ(e->params().level_idc, 42);
  c.in_flight_quarters = 2;
  ASSERT_TRUE(Encoder::make(c, &e, 8).ok());
  EXPECT_EQ(e->max_in_flight(), 9u);
  EXPECT_EQ(e->params().num_ref_frames, 4u);  // refs 3 and a pyramid reference
}

// Pictures of noise that change a little every picture (a moving band), or stay the same.
class Clip {
 public:
  // seed 0: a smooth gradient instead of noise.
  Clip(size_t w, size_t h, uint32_t seed) : w_(w), h_(h), y_(w * h), uv_(w * h / 4) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < y_.size(); ++i) {
      y_[i] = static_cast<uint8_t>(seed == 0 ? (i % w + i / w) : rng() & 255);
    }
    for (auto& s : uv_) s = static_cast<uint8_t>(seed == 0 ? 128 : rng() & 255);
  }
  SourcePicture picture(int n, bool moving) {
    frame_ = y_;
    if (moving) {
      for (size_t y = 0; y < std::min<size_t>(h_, 24); ++y) {
        for (size_t x = 0; x < w_; ++x) frame_[y * w_ + x] = y_[y * w_ + (x + 3 * n) % w_];
      }
    }
    return {frame_.data(), uv_.data(), uv_.data(), w_, w_ / 2};
  }

 private:
  size_t w_, h_;
  std::vector<uint8_t> y_, uv_, frame_;
};

struct Encoded {
  std::string order;  // "I0 P4 B2 ..." in coding order
  std::vector<Packet> packets;
};

Encoded encode(config::EncoderConfig c, int pictures, size_t parallelism, bool moving,
               const std::vector<int>& forced = {}) {
  std::unique_ptr<Encoder> e;
  EXPECT_TRUE(Encoder::make(c, &e, parallelism).ok());
  Clip clip(c.width, c.height, 7);
  Encoded r;
  for (int n = 0; n < pictures; ++n) {
    const bool force = std::find(forced.begin(), forced.end(), n) != forced.end();
    EXPECT_TRUE(e->encode_picture(clip.picture(n, moving), force, &r.packets).ok());
  }
  e->finish(&r.packets);
  for (const Packet& p : r.packets) r.order += "PBI"[p.slice_type] + std::to_string(p.index) + " ";
  return r;
}

config::EncoderConfig small(uint32_t bframes) {
  config::EncoderConfig c = config::EncoderConfig::make(64, 48);
  c.bframes = bframes;
  c.rc_lookahead = 4;
  // Without AQ weights the lowres costs of these noise pictures compare as they are.
  c.aq_strength = 0.0f;
  return c;
}

TEST(Dispatch, GroupsPyramidsCutsAndFlushing) {
  struct Row {
    uint32_t bframes;
    int pictures;
    std::vector<int> forced;
    uint32_t keyint;
    const char* order;
  };
  const Row rows[] = {
      {0, 4, {}, 250, "I0 P1 P2 P3 "},
      // Groups of 4: the anchor, the middle B as reference, then the others in display order.
      {3, 9, {}, 250, "I0 P4 B2 B1 B3 P8 B6 B5 B7 "},
      // bframes 8: the run's cost budget shrinks with its length and ends it after 6 here.
      {8, 10, {}, 250, "I0 P7 B4 B1 B2 B3 B5 B6 P9 B8 "},
      // A forced IDR ends the run before it; so does the key interval.
      {3, 8, {3}, 250, "I0 P2 B1 I3 P7 B5 B4 B6 "},
      {3, 8, {}, 5, "I0 P4 B2 B1 B3 I5 P7 B6 "},
      // Flushing two queued pictures: one B before a P.
      {3, 3, {}, 250, "I0 P2 B1 "},
  };
  for (const Row& r : rows) {
    config::EncoderConfig c = small(r.bframes);
    c.keyint = r.keyint;
    EXPECT_EQ(encode(c, r.pictures, 2, false, r.forced).order, r.order)
        << "bframes " << r.bframes << " keyint " << r.keyint;
  }
}

TEST(Dispatch, SceneCutsAndTypingStartsAfterMinPending) {
  config::EncoderConfig c = small(3);
  c.min_keyint = 1;
  std::unique_ptr<Encoder> e;
  ASSERT_TRUE(Encoder::make(c, &e, 1).ok());
  ASSERT_EQ(e->min_pending(), 2u + 4u + 3u);
  Clip a(64, 48, 1), b(64, 48, 0);
  std::vector<Packet> out;
  for (int n = 0; n < 8; ++n) {
    ASSERT_TRUE(e->encode_picture(a.picture(n, false), false, &out).ok());
    EXPECT_TRUE(out.empty()) << n;  // still queued
  }
  for (int n = 8; n < 12; ++n)
    ASSERT_TRUE(e->encode_picture(b.picture(n, false), false, &out).ok());
  e->finish(&out);
  std::string order;
  for (const Packet& p : out) order += "PBI"[p.slice_type] + std::to_string(p.index) + " ";
  // Picture 8 shows other content: an IDR, which also ends the run before it.
  EXPECT_EQ(order, "I0 P4 B2 B1 B3 P7 B6 B5 I8 P11 B10 B9 ");
  // Nearer than min_keyint to the last IDR, the cut is neither an IDR nor the end of a run.
  c.min_keyint = 20;
  std::unique_ptr<Encoder> f;
  ASSERT_TRUE(Encoder::make(c, &f, 1).ok());
  out.clear();
  for (int n = 0; n < 12; ++n) {
    ASSERT_TRUE(f->encode_picture((n < 6 ? a : b).picture(n, false), false, &out).ok());
  }
  f->finish(&out);
  for (const Packet& p : out) EXPECT_NE(p.slice_type == headers::kSliceI, p.index != 0) << p.index;
}

TEST(Encoder, SameStreamOnAnyNumberOfThreads) {
  // Moving content in CRF mode: frame-parallel coding (pictures waiting on their references'
  // rows) gives the bytes of one thread. Pooled pictures are recycled many times over.
  for (uint32_t bframes : {0u, 3u}) {
    config::EncoderConfig c = config::EncoderConfig::make(96, 80);
    c.bframes = bframes;
    c.rc_lookahead = 6;
    const Encoded one = encode(c, 24, 1, true), eight = encode(c, 24, 8, true);
    ASSERT_EQ(one.packets.size(), 24u);
    ASSERT_EQ(eight.packets.size(), 24u);
    EXPECT_EQ(one.order, eight.order);
    for (size_t i = 0; i < one.packets.size(); ++i) {
      EXPECT_TRUE(one.packets[i].data == eight.packets[i].data) << bframes << " packet " << i;
    }
  }
}

TEST(Encoder, PacketsCarryPicturesOnlyWhenAsked) {
  // Without the pictures the stream is the same, and no packet holds a picture's buffers.
  config::EncoderConfig c = config::EncoderConfig::make(96, 80);
  c.rc_lookahead = 6;
  std::vector<Packet> kept, bare;
  for (bool keep : {true, false}) {
    std::unique_ptr<Encoder> e;
    ASSERT_TRUE(Encoder::make(c, &e, 4).ok());
    e->set_keep_pictures(keep);
    Clip clip(c.width, c.height, 7);
    std::vector<Packet>& out = keep ? kept : bare;
    for (int n = 0; n < 20; ++n)
      ASSERT_TRUE(e->encode_picture(clip.picture(n, true), false, &out).ok());
    e->finish(&out);
  }
  ASSERT_EQ(kept.size(), 20u);
  ASSERT_EQ(bare.size(), 20u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_TRUE(kept[i].picture != nullptr) << i;
    EXPECT_TRUE(bare[i].picture == nullptr) << i;
    EXPECT_TRUE(kept[i].data == bare[i].data) << i;
  }
}

TEST(Encoder, RateControlFollowsTheRateFactor) {
  // Higher CRF, fewer bits; equal QP limits hold every picture at that QP.
  uint64_t last = UINT64_MAX;
  for (float crf : {18.0f, 28.0f, 38.0f}) {
    config::EncoderConfig c = small(3);
    c.rate_control.crf = crf;
    uint64_t bits = 0;
    for (const Packet& p : encode(c, 12, 2, true).packets) bits += p.bits;
    EXPECT_LT(bits, last) << crf;
    last = bits;
  }
  config::EncoderConfig c = small(3);
  c.qp_min = c.qp_max = 31;
  for (const Packet& p : encode(c, 12, 2, true).packets) EXPECT_EQ(p.qp, 31);
  // Bit rate mode: a low rate costs fewer bits than a high one.
  uint64_t bits[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    c = small(3);
    c.rate_control.mode = config::RateControl::Mode::kBitrate;
    c.rate_control.bitrate_kbps = k == 0 ? 50 : 2000;
    for (const Packet& p : encode(c, 24, 2, true).packets) bits[k] += p.bits;
  }
  EXPECT_LT(bits[0], bits[1]);
}

TEST(ThreadPool, WorkersNamesAndShutdown) {
  std::atomic<int> ran{0};
  std::string name;
  {
    threadpool::ThreadPool pool(0);  // one worker all the same
    EXPECT_EQ(pool.size(), 1u);
    std::mutex m;
    ASSERT_TRUE(pool.execute([&] {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      std::lock_guard<std::mutex> l(m);
      name = buf;
    }));
    for (int i = 0; i < 50; ++i) pool.execute([&] { ran.fetch_add(1); });
    pool.close();  // queued jobs still run
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(pool.execute([] {}));
  }
  EXPECT_EQ(name, "video-encoder-0");
}

TEST(RefPic, WaitAndPublish) {
  auto pool = frame::FramePool::make(16, 16, false);
  refpic::RefPic r(pool->get(), nullptr, 0, 0);
  EXPECT_EQ(r.rows_done(), -64);
  r.wait(-64);  // at or below the count: returns at once
  r.publish(10);
  r.publish(5);  // never lowers
  EXPECT_EQ(r.rows_done(), 10);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    r.wait(20);
    woke = true;
  });
  r.publish(19);
  r.publish(refpic::kComplete);
  t.join();
  EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace video_encoder::encoder

namespace video_encoder::encoder {
namespace {

TEST(Ingest, BandsOfLargePictures) {
  struct Row {
    size_t w, h, bands;
  };
  const Row rows[] = {
      {16, 16, 1}, {1920, 1080, 1}, {2560, 1440, 4}, {4096, 16, 1}, {3840, 2160, 4}};
  for (const Row& r : rows) EXPECT_EQ(ingest_bands(r.w, r.h, (r.h + 15) / 16), r.bands) << r.w;
  // A 2560x1440 picture in 4 bands: every row copied, stamps kept from an identical picture, the
  // half-resolution rows as from the whole picture.
  const size_t w = 2560, h = 1440;
  std::mt19937 rng(test::test_seed());
  std::vector<uint8_t> y(w * h), uv(w * h / 4);
  for (auto& s : y) s = static_cast<uint8_t>(rng());
  for (auto& s : uv) s = static_cast<uint8_t>(rng());
  const SourcePicture in{y.data(), uv.data(), uv.data(), w, w / 2};
  auto pool = frame::FramePool::make(w, h, false);
  frame::PooledFrame prev = pool->get(), cur = pool->get();
  prev->index = 4;
  cur->index = 5;
  ingest(in, w, h, *prev);
  lookahead::Lowres lowres = lookahead::Lowres::make(w / 16, h / 16);
  ingest(in, w, h, *cur, prev.get(), &lowres);
  for (size_t r = 0; r < h; ++r) {
    ASSERT_EQ(std::memcmp(cur->y.at(0, static_cast<ptrdiff_t>(r)), &y[r * w], w), 0) << r;
  }
  for (uint64_t s : cur->stamps) ASSERT_EQ(s, 4u);
  lookahead::Lowres whole = lookahead::Lowres::make(w / 16, h / 16);
  whole.downscale_rows(cur->y, 0, h / 16);
  EXPECT_TRUE(whole.plane.data == lowres.plane.data);
}

}  // namespace
}  // namespace video_encoder::encoder
