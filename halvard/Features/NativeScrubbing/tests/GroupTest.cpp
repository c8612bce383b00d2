// The group's refusals without a video, demands taken in the order their calls arrived, and the
// camera matting's memory and chunk filter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <halvard/native_scrubbing/ChunkFlicker.h>
#include <halvard/native_scrubbing/MatteMemory.h>
#include <halvard/native_scrubbing/NativeScrubbing.h>
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/person_matte/MatteWindow.h>
#include <native_bridge/Connection.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/ResultEncoder.h>
#include <platform/json/Parser.h>
#include <test_support/TempDir.h>

#include <MediaTestSupport.h>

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

// The bridge reads calls one after another but runs them side by side: a demand that arrived
// first may run last, and must not move the scrubber back to where the renderer was before.
TEST(Group, ADemandThatArrivedEarlierButRunsLaterChangesNothing) {
  test_support::TempDir dir("scrubbing-group");
  ::setenv("TESSERINE_SURFACE_REGISTRY", (dir / "").c_str(), 1);
  const std::string video = (dir / "v.mp4").string();
  media_test::run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=30 -frames:v 60 "
      "-c:v libx264 -g 30 -pix_fmt yuv420p " +
      media_test::quoted(video));
  VideoScrubberOptions options;
  options.scrubberId = "ordered";
  options.videoPath = video;
  auto cleanup = NativeScrubbing::watchVideoScrubber(options, [](const VideoScrubberEvent&) {});

  const auto& methods = NativeScrubbing::exposedGroup().methods;
  const auto demand = std::find_if(methods.begin(), methods.end(), [](const auto& m) {
    return m.name == "setVideoScrubberDemand";
  });
  ASSERT_NE(demand, methods.end());
  auto prepare = [&](const char* arguments) {
    const platform::json::Value value = platform::json::parse(arguments);
    native_bridge::ArgumentsContainer args(platform::json::Decoder(value).unkeyedContainer());
    return demand->prepare(args).run();
  };
  const auto registry = std::make_shared<const native_bridge::GroupRegistry>(
      std::vector<const native_bridge::GroupDescriptor*>{&NativeScrubbing::exposedGroup()});
  const auto connection = native_bridge::Connection::make(registry, [](std::string&&) {});
  const native_bridge::ResultEncoder out(*connection);
  const auto scrubber = NativeScrubbing::scrubbers().get("ordered");
  ASSERT_TRUE(scrubber);

  {
    // Read in the order 1 s, 1.5 s, 0.5 s; run as 0.5 s, 1.5 s, 1 s.
    const auto first = prepare(R"(["ordered", 1000])");
    const auto second = prepare(R"(["ordered", 1500])");
    const auto third = prepare(R"(["ordered", 500])");
    EXPECT_EQ(third(out), "null");
    EXPECT_EQ(scrubber->protectedDemand(), 15);
    EXPECT_EQ(second(out), "null");
    EXPECT_EQ(first(out), "null");
    EXPECT_EQ(scrubber->protectedDemand(), 15);
    // A demand read later is taken again.
    EXPECT_EQ(prepare(R"(["ordered", 1500])")(out), "null");
    EXPECT_EQ(scrubber->protectedDemand(), 45);
  }  // (the prepared calls hold the scrubber)
  cleanup();
  cleanup = nullptr;
  // The decode thread holds the scrubber until it has let its surfaces go, which must happen
  // before the surface registry's folder goes with the test.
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
