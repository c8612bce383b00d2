// The scrubber's cache driven through land() with surfaces of the test's own (no decoding):
// keys kept while a surface comes back, retirement beyond cache + 48 and on a reused surface id,
// the quarantine on an injected clock, eviction as demands move, and the processor's order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <set>

#include <MediaTestSupport.h>
#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/NativeVideoScrubber.h>
#include <platform/surface/Surface.h>
#include <test_support/TempDir.h>

namespace halvard::native_scrubbing {
namespace {

using Event = NativeVideoScrubber::Event;
using platform::surface::PixelFormat;
using platform::surface::Surface;
using platform::surface::SurfaceLayout;

class FrameCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry_ = new test_support::TempDir("scrubbing-registry");
    ::setenv("TESSERINE_SURFACE_REGISTRY", registry_->path().c_str(), 1);
    video_ = new test_support::TempDir("scrubbing-cache");
    media_test::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=30 -frames:v 300 "
        "-c:v libx264 -g 30 -pix_fmt yuv420p " +
        media_test::quoted((*video_ / "v.mp4").string()));
  }

  static void TearDownTestSuite() {
    delete video_;
    delete registry_;
    video_ = registry_ = nullptr;
  }

  std::shared_ptr<NativeVideoScrubber> make(std::int64_t cacheFrameCount,
                                            std::shared_ptr<FrameProcessing> processor = {}) {
    NativeVideoScrubberOptions options = NativeVideoScrubberOptions::fromCounts(cacheFrameCount, 6);
    options.cacheFrameCount = cacheFrameCount;  // as given, without the prefetch's margin
    options.processor = std::move(processor);
    auto scrubber = NativeVideoScrubber::make(media::VideoFile::open((*video_ / "v.mp4").string()),
                                              options, [this](const Event& e) {
                                                std::lock_guard guard(lock_);
                                                events_.push_back(e);
                                              });
    scrubber->setUptimeClockForTesting([this] { return nowNs_; });
    return scrubber;
  }
  static std::shared_ptr<const Surface> newSurface() {
    return std::make_shared<const Surface>(
        Surface::create(SurfaceLayout::standard(PixelFormat::kBiPlanar420VideoRange, 16, 16, 64)));
  }
  std::vector<Event> events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }

  static test_support::TempDir* registry_;
  static test_support::TempDir* video_;
  std::mutex lock_;
  std::vector<Event> events_;
  std::uint64_t nowNs_ = 1'000'000'000;
};
test_support::TempDir* FrameCache::registry_ = nullptr;
test_support::TempDir* FrameCache::video_ = nullptr;

TEST_F(FrameCache, ForwardEvictionSparesTheProtectedRange) {
  auto s = make(8);
  s->setDemand(2 / 30.0);
  for (std::int64_t f = 0; f <= 8; ++f) s->land(f, newSurface(), f);
  // Demand 2 protects -1..8: nothing is evicted and the cache holds 9.
  EXPECT_EQ(s->cachedAndPendingCounts().first, 9);
  s->setDemand(10 / 30.0);
  clear();
  s->land(9, newSurface(), 9);
  const auto e = events();
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[0].kind, Event::Kind::kEvicted);
  EXPECT_EQ(e[0].frameIndex, 0);
  EXPECT_EQ(e[1].kind, Event::Kind::kLanded);
  EXPECT_EQ(e[1].frameIndex, 9);
  EXPECT_EQ(*e[1].contentHash, 9u);
  // A second decode of a cached frame lands nothing.
  clear();
  s->land(9, newSurface(), 9);
  EXPECT_TRUE(events().empty());
}

TEST_F(FrameCache, AReturningSurfaceKeepsItsKeyAndAReusedIdRetiresTheOldOne) {
  auto s = make(8);
  auto surface = newSurface();
  const std::uint32_t id = surface->id();
  s->land(100, surface, 1);
  const std::string key = events().back().surface->key();
  EXPECT_EQ(surface->property(NativeVideoScrubber::kSurfaceKeyProperty), key);
  // The same surface back for another frame: the same key.
  s->land(101, surface, 2);
  EXPECT_EQ(events().back().surface->key(), key);
  // Let it go everywhere: evicted by demands far away, out of quarantine after 150 ms.
  s->setDemand(200 / 30.0);
  for (std::int64_t f = 200; f < 216; ++f) s->land(f, newSurface(), 0);
  nowNs_ += 151'000'000;
  s->land(216, newSurface(), 0);
  clear();  // the events' descriptors hold their surfaces too
  surface.reset();
  // A new surface under the old id: its frame's landed comes after the old key's retirement.
  auto again = newSurface();
  ASSERT_EQ(again->id(), id);
  clear();
  s->land(217, again, 0);
  const auto e = events();
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[0].kind, Event::Kind::kRetired);
  EXPECT_EQ(e[0].surfaceKeys, std::vector<std::string>{key});
  const auto landed = std::find_if(e.begin(), e.end(),
                                   [](const Event& x) { return x.kind == Event::Kind::kLanded; });
  ASSERT_NE(landed, e.end());
  EXPECT_NE(landed->surface->key(), key);
  EXPECT_EQ(landed->surface->surfaceId(), id);
}

TEST_F(FrameCache, KeysBeyondCachePlus48AreRetiredWhenNothingHoldsTheirSurfaces) {
  auto s = make(8);
  std::set<std::string> announced;
  std::set<std::string> retired;
  for (std::int64_t f = 0; f < 120; ++f) {
    s->setDemand(f / 30.0);
    s->land(f, newSurface(), 0);
    nowNs_ += 20'000'000;  // evictions age out of quarantine after 8 landings
  }
  for (const auto& e : events()) {
    if (e.kind == Event::Kind::kLanded) announced.insert(e.surface->key());
    if (e.kind == Event::Kind::kRetired) {
      for (const auto& k : e.surfaceKeys) {
        EXPECT_TRUE(announced.count(k)) << k;
        EXPECT_TRUE(retired.insert(k).second) << k;
      }
    }
  }
  // Live keys never exceed cache + 48 after a landing; the keys of cached frames stay live.
  EXPECT_FALSE(retired.empty());
  EXPECT_LE(announced.size() - retired.size(), 8u + 48u);
  EXPECT_EQ(announced.size(), 120u);
}

TEST_F(FrameCache, QuarantineHoldsAtMost16AndNoneOlderThan150Ms) {
  auto s = make(8);
  std::map<std::int64_t, std::weak_ptr<const Surface>> byFrame;
  for (std::int64_t f = 0; f < 40; ++f) {
    s->setDemand(f / 30.0);
    auto surface = newSurface();
    byFrame[f] = surface;
    s->land(f, surface, 0);
  }
  // Every insertion within the same instant: of the 32 frames evicted, the 16 newest are held;
  // the others are released.
  std::int64_t held = 0;
  for (const auto& [frame, weak] : byFrame) held += !weak.expired();
  EXPECT_EQ(held, s->cachedAndPendingCounts().first + 16);
  nowNs_ += 151'000'000;
  s->setDemand(40 / 30.0);
  s->land(40, newSurface(), 0);
  held = 0;
  for (const auto& [frame, weak] : byFrame) held += !weak.expired();
  // The cache's frames but the new one, and the frame evicted now.
  EXPECT_EQ(held, s->cachedAndPendingCounts().first - 1 + 1);
}

struct RecordingProcessor : FrameProcessing {
  std::mutex lock;
  std::vector<std::int64_t> order;
  void process(std::int64_t frameIndex, const Surface&) override {
    std::lock_guard guard(lock);
    order.push_back(frameIndex);
  }
};

TEST_F(FrameCache, TheProcessorTakesFramesAheadFirstAndDropsThoseFarBehind) {
  auto processor = std::make_shared<RecordingProcessor>();
  auto s = make(8, processor);
  s->setDemand(100 / 30.0);
  for (std::int64_t f : {98, 103, 90}) s->land(f, newSurface(), 7);
  EXPECT_EQ(s->cachedAndPendingCounts().second, 3);
  EXPECT_TRUE(s->isProcessorBusy());
  s->start();
  // 103 (distance 3) before 98 (distance 4); 90 lies more than 3 behind and is dropped. The
  // decode thread adds the demanded window (100 to 106) meanwhile.
  auto processed = [&](std::int64_t f) {
    std::lock_guard guard(processor->lock);
    return std::find(processor->order.begin(), processor->order.end(), f) != processor->order.end();
  };
  for (int i = 0; i < 2000 && !(processed(98) && processed(106)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s->stop();
  // The threads hold the scrubber until they end; their last events come to this fixture.
  for (int i = 0; i < 2000 && s.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.use_count(), 1);
  EXPECT_TRUE(processed(98));
  EXPECT_FALSE(processed(90));
  std::lock_guard guard(processor->lock);
  ASSERT_FALSE(processor->order.empty());
  EXPECT_EQ(processor->order.front(), 103);
  for (const auto& e : events()) {
    if (e.kind == Event::Kind::kLanded) {
      EXPECT_FALSE(e.contentHash.has_value());
    }
  }
  EXPECT_GE(s->processingStats().count, 2);
}

}  // namespace
}  // namespace halvard::native_scrubbing
