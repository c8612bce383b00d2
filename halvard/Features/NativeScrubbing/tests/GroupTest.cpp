// The group's refusals without a video, and the camera matting's memory and chunk filter.
#include <gtest/gtest.h>

#include <halvard/native_scrubbing/ChunkFlicker.h>
#include <halvard/native_scrubbing/MatteMemory.h>
#include <halvard/native_scrubbing/NativeScrubbing.h>
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/person_matte/MatteWindow.h>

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
