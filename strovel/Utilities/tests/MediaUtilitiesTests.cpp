// Tests of the media checks and factories the recorders share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <platform/media/PlatformError.h>
#include <strovel/Utilities/MediaUtilities.h>

#include "TestSupport.h"

namespace strovel {
namespace {

using platform::media::PixelFormat;

TEST(CheckIfFileIsUndamagedTest, GivesTheDurationOfAGoodFileAndTheErrorOfABadOne) {
  testing::TempDir dir;
  const auto movie = dir / "good.mp4";
  // The command builds a real 1.5 second clip, 15 frames at 10 per second, so the test needs an
  // ffmpeg with libx264 on the path. The quotes keep a folder name with spaces in one shell
  // argument.
  const std::string command =
      "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10 -t 1.5 "
      "-pix_fmt yuv420p -c:v libx264 -y '" +
      movie.string() + "'";
  // Fatal on failure, because the duration check below means nothing without the clip.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NEAR(checkIfFileIsUndamaged(movie).seconds(), 1.5, 0.001);

  const auto broken = dir / "broken.mp4";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // check opens it.
  std::ofstream(broken) << "not a movie";
  EXPECT_THROW(checkIfFileIsUndamaged(broken), platform::media::PlatformError);
  EXPECT_THROW(checkIfFileIsUndamaged(dir / "missing.mp4"), platform::media::PlatformError);
}

TEST(KeyValueStatusTest, DebugDescriptions) {
  // Values outside 0 to 4, on either side, share one fallback text instead of failing.
  const std::pair<int, const char*> cases[] = {
      {0, "unknown"},   {1, "loading"},          {2, "loaded"},           {3, "failed"},
      {4, "cancelled"}, {5, "@unknown default"}, {-1, "@unknown default"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(keyValueStatusDebugDescription(status), text);
  EXPECT_EQ(debugDescription(KeyValueStatus::loaded), "loaded");
}

TEST(CreatePixelBufferPoolTest, MakesBuffersOfTheAskedFormatAndRefusesWhatItCannotMake) {
  auto pool = createPixelBufferPool(64, 48, 0x34323066);  // '420f'
  auto buffer = pool->createPixelBuffer();
  EXPECT_EQ(buffer->format(), PixelFormat::yuv420BiPlanarFullRange);
  EXPECT_EQ(buffer->width(), 64);
  EXPECT_EQ(buffer->height(), 48);
  // An odd 3x5 size is accepted here because BGRA has no subsampled chroma. The 63 wide 4:2:0 case
  // below is refused.
  EXPECT_EQ(createPixelBufferPool(3, 5, 0x42475241)->createPixelBuffer()->format(),  // 'BGRA'
            PixelFormat::bgra32);

  struct Refusal {
    std::int32_t width, height;
    std::uint32_t format;
    std::int32_t status;
  };
  // The 1 << 20 square has positive sides, but at four bytes a pixel it would take 2^42 bytes, so
  // the size check must cover the product as well as each side.
  const Refusal refusals[] = {
      {64, 48, 0x79757673, CVPixelBufferPoolError::kInvalidPixelFormat},  // 'yuvs'
      {0, 48, 0x42475241, CVPixelBufferPoolError::kInvalidSize},
      {64, -2, 0x42475241, CVPixelBufferPoolError::kInvalidSize},
      {63, 48, 0x34323076, CVPixelBufferPoolError::kInvalidSize},  // odd 4:2:0 width
      {1 << 20, 1 << 20, 0x42475241, CVPixelBufferPoolError::kInvalidSize},
  };
  for (const auto& r : refusals) {
    try {
      createPixelBufferPool(r.width, r.height, r.format);
      // Reached when no exception came, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << r.width << "x" << r.height;
    } catch (const CVPixelBufferPoolError& e) {
      EXPECT_EQ(e.status(), r.status);
      EXPECT_EQ(std::string(e.what()),
                "CVPixelBufferPoolError.createFailed(status: " + std::to_string(r.status) + ")");
    }
  }
}

}  // namespace
}  // namespace strovel
