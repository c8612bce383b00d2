// The scrubber's pure rules as tables: the options' floors and caps, the eviction victims, the
// quarantine, the nearest keyframe, the frame index of synthetic samples and the records' JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/native_scrubbing/NativeVideoScrubber.h>
#include <halvard/native_scrubbing/VideoFrameIndex.h>
#include <halvard/native_scrubbing/VideoScrubberRecords.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Parser.h>

namespace halvard::native_scrubbing {
namespace {

using platform::media::EditSegment;
using platform::media::MediaTime;
using platform::media::MediaTimeRange;
using platform::media::VideoSample;

// Stands in for "no count given" so that the table can hold plain integers; the test turns it into
// an empty optional before the call, so this one value can't be tested as a count of its own.
constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();

// The expected values fix this arithmetic: without counts the result is 36 and 6, and a cache
// count given alone is raised to at least 8. A prefetch count that is given also raises the cache
// to at least prefetch + 14, so {8, 6} gives 20 and {kAbsent, 30} gives 44. A negative prefetch
// becomes 0 before that sum, hence 14 for {10, -5}. The caps are 512 and 256.
TEST(ScrubberOptions, CountsAreRaisedAndCapped) {
  struct Case {
    std::int64_t cache, prefetch, wantCache, wantPrefetch;
  };
  // Counts near the integer limit check that prefetch is capped before 14 is added: 256 + 14 =
  // 270, whereas big - 10 + 14 would overflow a signed integer.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {kAbsent, kAbsent, 36, 6},
      {8, kAbsent, 8, 6},
      {3, kAbsent, 8, 6},
      {0, kAbsent, 8, 6},
      {-1, kAbsent, 8, 6},
      {9, kAbsent, 9, 6},
      {8, 6, 20, 6},
      {kAbsent, 30, 44, 30},
      {100, 30, 100, 30},
      {kAbsent, -5, 36, 0},
      {10, -5, 14, 0},
      {100000, kAbsent, 512, 6},
      {kAbsent, big, 270, 256},
      {big, big, 512, 256},
      {kAbsent, big - 10, 270, 256},
  };
  for (const Case& c : cases) {
    auto opt = [](std::int64_t v) { return v == kAbsent ? std::nullopt : std::optional(v); };
    const auto options = NativeVideoScrubberOptions::fromCounts(opt(c.cache), opt(c.prefetch));
    EXPECT_EQ(options.cacheFrameCount, c.wantCache) << c.cache << " " << c.prefetch;
    EXPECT_EQ(options.prefetchAheadFrameCount, c.wantPrefetch) << c.cache << " " << c.prefetch;
    // These four hold the same values in every row, so neither count may influence them.
    EXPECT_EQ(options.protectedFrameCount, 3);
    EXPECT_EQ(options.forwardReachFrameCount, 90);
    EXPECT_DOUBLE_EQ(options.movingIntervalSeconds, 0.06);
    EXPECT_FALSE(options.readsSamplesAsOnMacOS12);
  }
}

// Outside the protected range, a frame is judged by the gap between its cached neighbours, since
// dropping it leaves that gap. In the second row 32 sits between 30 and 34, a gap of 4, while 34
// would leave 6 and 38 would leave 7, so 32 goes. With step 1 the same gap of 4 is too wide, and
// the lowest frame goes instead. In the last row 12 and 14 both leave 4.
TEST(Eviction, BackwardVictims) {
  struct Case {
    std::vector<std::int64_t> cached;
    std::int64_t low, high, step;
    std::optional<std::int64_t> victim;
  };
  const Case cases[] = {
      {{30, 34, 38, 41, 45, 52}, 40, 49, 4, 52},  // above the range goes first
      {{30, 32, 34, 38, 41, 45}, 40, 49, 4, 32},  // the closest interior neighbours
      {{30, 32, 34, 41, 45}, 40, 49, 1, 30},      // no interior fits: the lowest outside
      {{41, 45, 49}, 40, 49, 4, std::nullopt},    // all protected
      {{}, 40, 49, 4, std::nullopt},
      {{10, 12, 14, 16, 41}, 40, 49, 4, 12},  // ties go to the lowest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeVideoScrubber::backwardVictim(c.cached, c.low, c.high, c.step), c.victim);
  }
}

// Each pair is a frame and its use number, and the smallest number is the oldest use. Both ends of
// the range are protected.
TEST(Eviction, ForwardVictimIsTheOldestOutsideTheRange) {
  using Uses = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Frames 0..8 inserted in order; demand 2 protects -1..8, demand 10 protects 7..16.
  Uses uses;
  // Use numbers run from 1 to 9 in frame order, so the oldest frame is also the lowest one here;
  // the last expectation below separates the two.
  for (std::int64_t f = 0; f <= 8; ++f) uses.emplace_back(f, f + 1);
  // Frame 8 lies on the upper bound, so an exclusive bound would return 8 instead of no victim.
  EXPECT_EQ(NativeVideoScrubber::forwardVictim(uses, -1, 8), std::nullopt);
  EXPECT_EQ(NativeVideoScrubber::forwardVictim(uses, 7, 16), 0);
  // Frame 6 has the oldest use, 1, but sits on the lower bound and is protected. Of the other two,
  // 20 was used at 3 and 5 at 9, so 20 goes although it is the higher frame.
  EXPECT_EQ(NativeVideoScrubber::forwardVictim({{5, 9}, {20, 3}, {6, 1}}, 6, 12), 20);
}

// The result is a count of entries to drop from the front, which relies on the eviction times
// being listed oldest first. At 151 ms the ages are 151, 141 and 51 ms, so only the first is past
// the limit.
TEST(Quarantine, ByAgeAndByCount) {
  // Times are in nanoseconds, so this is one millisecond.
  const std::uint64_t ms = 1'000'000;
  struct Case {
    std::vector<std::uint64_t> evictedAt;
    std::uint64_t now;
    std::size_t drop;
  };
  std::vector<std::uint64_t> seventeen;
  // Evictions at 0 to 16 ms are at most 20 ms old when checked, so age drops none of them and the
  // count limit alone accounts for the 1.
  for (std::uint64_t i = 0; i < 17; ++i) seventeen.push_back(i * ms);
  const Case cases[] = {
      {{0, 10 * ms, 100 * ms}, 150 * ms, 0},  // exactly 150 ms stays
      {{0, 10 * ms, 100 * ms}, 151 * ms, 1},
      {{0, 10 * ms, 100 * ms}, 400 * ms, 3},
      {seventeen, 20 * ms, 1},  // seventeen within 150 ms: the 16 newest stay
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeVideoScrubber::quarantineDropCount(c.evictedAt, c.now), c.drop);
  }
}

// The list order is the decode order: decode times count up from 0 whatever the presentation times
// are, which lets a caller describe reordered frames by listing them out of order.
std::vector<VideoSample> samplesAt(const std::vector<std::pair<std::int64_t, bool>>& times,
                                   std::int32_t timescale = 30) {
  std::vector<VideoSample> samples;
  std::int64_t dts = 0;
  for (const auto& [pts, sync] : times) {
    samples.push_back({MediaTime(pts, timescale), MediaTime(dts++, timescale), sync});
  }
  return samples;
}

TEST(FrameIndex, NearestKeyframe) {
  std::vector<std::pair<std::int64_t, bool>> times;
  for (std::int64_t i = 0; i < 60; ++i) times.emplace_back(i, i % 30 == 0);
  const auto index = VideoFrameIndex::make(samplesAt(times), {});
  struct Case {
    std::int64_t target, keyframe;
  };
  // Target 15 is equally far from 0 and 30, and the earlier keyframe wins; 16 is nearer to 30.
  // Target 59 has no later keyframe to choose, so it goes back to 30.
  for (const Case c : {Case{15, 0}, Case{16, 30}, Case{0, 0}, Case{31, 30}, Case{59, 30}}) {
    EXPECT_EQ(NativeVideoScrubber::nearestKeyframe(index, c.target), c.keyframe) << c.target;
  }
  EXPECT_EQ(index.keyframeAtOrBefore(29), 0);
  EXPECT_EQ(index.keyframeAtOrBefore(30), 30);
}

TEST(FrameIndex, SamplesSharingATimeAreOneKeyframe) {
  // Decode order with B-frames: 0 3 1 2, and a second sample at time 1 that is a sync sample.
  const auto index = VideoFrameIndex::make(
      samplesAt({{0, false}, {3, false}, {1, false}, {1, true}, {2, false}}), {});
  // Five samples give four frames, because the two at time 1 merge; the frame counts as a keyframe
  // if either of them is a sync sample, even the second.
  ASSERT_EQ(index.count(), 4);
  EXPECT_EQ(index.frames()[1].mediaTime, MediaTime(1, 30));
  EXPECT_TRUE(index.frames()[1].isKeyframe);
  EXPECT_FALSE(index.frames()[2].isKeyframe);
  EXPECT_EQ(index.frameIndex(MediaTime(1000, 30000)), 1);  // another timescale, same instant
  // 1500/30000 is 1.5/30, halfway between frames 1 and 2. Lookup by media time needs an exact
  // match and doesn't round to a neighbour.
  EXPECT_EQ(index.frameIndex(MediaTime(1500, 30000)), std::nullopt);
}

TEST(FrameIndex, SecondsLookups) {
  std::vector<std::pair<std::int64_t, bool>> times;
  for (std::int64_t i = 0; i < 10; ++i) times.emplace_back(i, i == 0);
  // One edit: media [0, 10/30) shown at [2 s, 2 s + 10/30).
  const EditSegment shift{
      false, {MediaTime(0, 30), MediaTime(10, 30)}, {MediaTime(2, 1), MediaTime(10, 30)}};
  // An empty edit has no media of its own, hence the invalid start; it fills the first 2 s of the
  // timeline ahead of the shifted segment.
  const EditSegment pause{
      true, {MediaTime::invalid(), MediaTime(0, 1)}, {MediaTime(0, 1), MediaTime(2, 1)}};
  const auto index = VideoFrameIndex::make(samplesAt(times), {pause, shift});
  // Media time 3/30 is 0.1 s into the segment, shown at 2 + 0.1.
  EXPECT_DOUBLE_EQ(index.frames()[3].presentationSeconds, 2.1);
  struct Case {
    double seconds;
    std::int64_t frame;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The lookup gives the last frame whose shown time is not after the given one, with no
  // tolerance: one representable step below 2.1 still gives frame 2. Times before the first frame
  // and NaN give 0, and times past the end give the last frame.
  for (const Case c : {Case{1.0, 0}, Case{2.0, 0}, Case{2.1, 3}, Case{std::nextafter(2.1, 0), 2},
                       Case{-5, 0}, Case{nan, 0}, Case{100, 9}}) {
    EXPECT_EQ(index.frameIndex(c.seconds), c.frame) << c.seconds;
  }
  const auto single = VideoFrameIndex::make(samplesAt({{4, true}}), {});
  EXPECT_EQ(single.frameIndex(10.0), 0);
  // An index without frames can't be made, so the seconds lookup always has a frame to return.
  EXPECT_THROW(VideoFrameIndex::make({}, {}), NativeScrubbingError);
}

TEST(FrameIndex, AnEditTrimmingTheStartLeavesEarlierSamplesWhereTheyAre) {
  // Media frames 0..59 at 30 fps; the edit shows media [1 s, 2 s) at [0, 1 s). Frames 0..29 lie
  // in no segment and keep their media times 0..29/30, so the shown times do not ascend.
  std::vector<std::pair<std::int64_t, bool>> times;
  for (std::int64_t i = 0; i < 60; ++i) times.emplace_back(i, i % 30 == 0);
  const EditSegment trim{
      false, {MediaTime(1, 1), MediaTime(1, 1)}, {MediaTime(0, 1), MediaTime(1, 1)}};
  const auto index = VideoFrameIndex::make(samplesAt(times), {trim});
  EXPECT_DOUBLE_EQ(index.frames()[30].presentationSeconds, 0.0);
  EXPECT_DOUBLE_EQ(index.frames()[29].presentationSeconds, 29.0 / 30);
  // At 0.5 s the edited frame 45 is shown (the search of ascending times would answer 29), at
  // the end the last edited frame, before everything the first shown.
  EXPECT_EQ(index.frameIndex(0.5), 45);
  // Frames 29 and 59 are both shown at 29/30, about 0.967, and the later one is returned.
  EXPECT_EQ(index.frameIndex(0.99), 59);
  EXPECT_EQ(index.frameIndex(5.0), 59);
  EXPECT_EQ(index.frameIndex(-1.0), 0);
  // Equal shown times (frame 0 and frame 30 both at 0): the later frame.
  EXPECT_EQ(index.frameIndex(0.0), 30);
}

TEST(Records, EventsAndStatsJson) {
  NativeVideoScrubber::Event landed{
      NativeVideoScrubber::Event::Kind::kLanded,
      4,
      surfaces::SharedSurface::make(4, 2, surfaces::SharedSurface::Format::kNv12),
      255,
      {}};
  const auto event = VideoScrubberEvent::from(landed);
  // 255 is ff in hex, padded with zeros to 16 digits so that the text has a fixed width.
  EXPECT_EQ(event.contentHash, "00000000000000ff");
  const std::string json = platform::json::toJSON(event);
  EXPECT_NE(json.find(R"("type":"landed")"), std::string::npos);
  EXPECT_NE(json.find(R"("format":"nv12")"), std::string::npos);
  // Clearing the hash must drop the key from the JSON altogether, not write it as null. Only the
  // surface changes besides, which shows that the format text follows the surface.
  landed.contentHash.reset();
  landed.surface = surfaces::SharedSurface::make(4, 2, surfaces::SharedSurface::Format::kBgra);
  const std::string matted = platform::json::toJSON(VideoScrubberEvent::from(landed));
  EXPECT_EQ(matted.find("contentHash"), std::string::npos);
  EXPECT_NE(matted.find(R"("format":"bgra")"), std::string::npos);

  try {
    // Decoding must throw the JSON error type with this text; if it returns normally, FAIL ends
    // the test here.
    platform::json::fromJSON<VideoScrubberEvent>(R"({"type":"closed"})");
    FAIL() << "a closed event decoded";
  } catch (const platform::json::Error& error) {
    EXPECT_NE(std::string(error.what()).find("closed is not a VideoScrubberEvent"),
              std::string::npos)
        << error.what();
  }
  // An explicit null for an optional field decodes without error and reads as absent.
  const auto options = platform::json::fromJSON<MattedVideoScrubberOptions>(
      R"({"scrubberId":"a","videoPath":"/v.mp4","model":"m","shouldWaitForStoredMattes":null})");
  EXPECT_FALSE(options.shouldWaitForStoredMattes.has_value());
  // The video path is left out, and a missing required field is an error, not an empty string.
  EXPECT_THROW(platform::json::fromJSON<VideoScrubberOptions>(R"({"scrubberId":"a"})"),
               platform::json::Error);
  EXPECT_EQ(platform::json::toJSON(VideoScrubberStats{}).find("lastReadError"), std::string::npos);
}

// The texts are compared in full, so rewording a message means changing it here too. The decoder's
// status and the scrubber's id appear in the text unchanged.
TEST(Errors, Texts) {
  EXPECT_STREQ(NativeScrubbingError::noScrubber("x1").what(), "No native scrubber x1");
  EXPECT_STREQ(NativeScrubbingError::decoderFailed(-12).what(), "The decoder failed (-12)");
  EXPECT_STREQ(NativeScrubbingError::unsupportedSystem().what(),
               "The camera matte needs macOS 15 or newer");
}

}  // namespace
}  // namespace halvard::native_scrubbing
