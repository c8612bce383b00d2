// The group's refusals without a video, its demands taken in the order they were asked for, and
// the camera matting's memory and chunk filter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <MediaTestSupport.h>
#include <halvard/native_scrubbing/ChunkFlicker.h>
#include <halvard/native_scrubbing/MatteMemory.h>
#include <halvard/native_scrubbing/NativeScrubbing.h>
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/person_matte/MatteWindow.h>
#include <native_bridge/Connection.h>
#include <native_bridge/GroupRegistry.h>
#include <platform/json/Parser.h>
#include <test_support/TempDir.h>

namespace halvard::native_scrubbing {
namespace {

TEST(Group, TheMattedScrubberRefusesAnOlderSystemBeforeLookingAtTheVideo) {
  NativeScrubbing::setSystemVersionForTesting(NativeScrubbing::SystemVersion{14, 6});
  MattedVideoScrubberOptions options;
  options.scrubberId = "old";
  options.videoPath = "/no/such/video.mp4";
  options.model = "m";
  try {
    NativeScrubbing::watchMattedVideoScrubber(options, [](const VideoScrubberEvent&) {});
    FAIL() << "set up on macOS 14";
  } catch (const NativeScrubbingError& error) {
    EXPECT_EQ(error.errorCase(), NativeScrubbingError::Case::kUnsupportedSystem);
  }
  NativeScrubbing::setSystemVersionForTesting(std::nullopt);
  EXPECT_THROW(NativeScrubbing::setVideoScrubberDemand("old", 0), NativeScrubbingError);
  EXPECT_THROW(NativeScrubbing::getVideoScrubberStats("old"), NativeScrubbingError);
}

// The bridge reads call lines one after the other but runs the calls side by side: a demand can
// run after one asked for later. The later one stands, and its frames are decoded.
TEST(Group, ADemandThatRunsAfterALaterOneLeavesTheLaterOneStanding) {
  test_support::TempDir registry("group-registry");
  ::setenv("TESSERINE_SURFACE_REGISTRY", registry.path().c_str(), 1);
  test_support::TempDir dir("group-demands");
  const std::string video = (dir / "v.mp4").string();
  media_test::run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=30 -frames:v 60 "
      "-c:v libx264 -g 30 -pix_fmt yuv420p " +
      media_test::quoted(video));

  struct Landed {
    std::mutex lock;
    std::set<std::int64_t> frames;
  };
  auto landed =
      std::make_shared<Landed>();  // the sink's too: the decode thread sends until it ends
  VideoScrubberOptions options;
  options.scrubberId = "late-demand";
  options.videoPath = video;
  auto cleanup =
      NativeScrubbing::watchVideoScrubber(options, [landed](const VideoScrubberEvent& e) {
        if (e.kind != VideoScrubberEvent::Kind::kLanded) return;
        std::lock_guard guard(landed->lock);
        landed->frames.insert(e.frameIndex);
      });
  const auto scrubber = NativeScrubbing::scrubbers().get("late-demand");
  ASSERT_TRUE(scrubber);

  const auto& methods = NativeScrubbing::exposedGroup().methods;
  const auto demand = std::find_if(methods.begin(), methods.end(), [](const auto& m) {
    return m.name == "setVideoScrubberDemand";
  });
  ASSERT_NE(demand, methods.end());
  const auto prepare = [&](std::int64_t frame) {
    // The middle of the frame's time, in ms.
    const auto args = platform::json::parse("[\"late-demand\", " +
                                            std::to_string((frame + 0.5) * 1000 / 30) + "]");
    native_bridge::ArgumentsContainer container(platform::json::Decoder(args).unkeyedContainer());
    return demand->prepare(container);
  };
  auto bridge = native_bridge::Connection::make(
      std::make_shared<native_bridge::GroupRegistry>(
          std::vector<const native_bridge::GroupDescriptor*>{&NativeScrubbing::exposedGroup()}),
      [](std::string&&) {});
  // Frame 14 asked for, then frame 21; the call for 21 runs first.
  auto earlier = prepare(14);
  auto later = prepare(21);
  EXPECT_EQ(later.run()(native_bridge::ResultEncoder(*bridge)), "null");
  EXPECT_EQ(earlier.run()(native_bridge::ResultEncoder(*bridge)), "null");
  EXPECT_EQ(scrubber->protectedDemand(), 21);

  // Frame 21 and the prefetch after it come (a guard against a hang, not a time limit).
  const auto isLanded = [&](std::int64_t f) {
    std::lock_guard guard(landed->lock);
    return landed->frames.count(f) != 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (scrubber->protectedDemand() == 21 && !isLanded(27) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::int64_t f = 21; f <= 27; ++f) EXPECT_TRUE(isLanded(f)) << f;
  cleanup();
  cleanup = nullptr;
  bridge->close();
  // The decode thread holds the scrubber until it has let its surfaces go.
  for (int i = 0; i < 2000 && scrubber.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(scrubber.use_count(), 1);
}

TEST(MatteMemoryTest, KeepsThe180MostRecentlyUsed) {
  MatteMemory memory;
  for (std::int64_t f = 0; f < 180; ++f) memory.set(f, {static_cast<std::uint8_t>(f)});
  ASSERT_TRUE(memory.get(0));  // frame 0 is now the most recently used
  memory.set(500, {1});
  EXPECT_EQ(memory.size(), 180u);
  EXPECT_TRUE(memory.contains(0));
  EXPECT_FALSE(memory.contains(1));
  EXPECT_FALSE(memory.get(1).has_value());
  memory.set(0, {9});  // a replacement is no new entry
  EXPECT_EQ(memory.size(), 180u);
  EXPECT_EQ(*memory.get(0), std::vector<std::uint8_t>{9});
}

TEST(ChunkFlickerTest, FiltersEveryChunkFrameAndRefusesAMissingOne) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes guide(3 * person_matte::kMatteBytes, 100);
  // Frames 0..4 of a chunk 0..3 (clipped at the video's start); frame f's matte is all f * 10.
  ChunkFlicker flicker({0, 4});
  for (std::int64_t f = 0; f < 6; ++f) {
    flicker.add(f, Bytes(person_matte::kMatteBytes, static_cast<std::uint8_t>(f * 10)), guide);
  }
  const auto mattes = flicker.finish();
  ASSERT_EQ(mattes.size(), 4u);
  // Frame 0 has no frame before it: its own matte; frame 1 the median of 0, 10, 20; the others
  // the median of five.
  const std::uint8_t expected[] = {0, 10, 20, 30};
  for (int f = 0; f < 4; ++f) EXPECT_EQ(mattes[f][12345], expected[f]) << f;

  ChunkFlicker gap({30, 33});
  gap.add(30, Bytes(person_matte::kMatteBytes, 1), guide);
  gap.add(32, Bytes(person_matte::kMatteBytes, 1), guide);
  EXPECT_THROW(gap.finish(), std::runtime_error);
}

}  // namespace
}  // namespace halvard::native_scrubbing
