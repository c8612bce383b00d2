// The media layer under the scrubber: a decode-order stream opened at a keyframe, and the
// threaded decompression session whose pictures, fed and held, always add up, and match
// ffmpeg's NV12 decode once the stream is finished, with one output thread and with several
// side by side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <MediaTestSupport.h>
#include <halvard/surfaces/PixelContentHash.h>
#include <platform/media/Asset.h>
#include <platform/media/DecodeOrderStream.h>
#include <platform/media/DecompressionSession.h>
#include <platform/media/VideoSampleTable.h>
#include <test_support/TempDir.h>

namespace halvard::native_scrubbing {
namespace {

using platform::media::DecompressionSession;
using platform::media::MediaTime;

class MediaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSERINE_SURFACE_REGISTRY", (registry / "").c_str(), 1);
    media_test::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=30 -frames:v 45 "
        "-c:v libx264 -bf 3 -g 15 -pix_fmt yuv420p " +
        media_test::quoted(path));
    asset = platform::media::Asset::openFile(path);
    table = platform::media::VideoSampleTable::read(*asset, 0).samples();
  }
  test_support::TempDir registry{"media-layer-registry"};
  test_support::TempDir dir{"media-layer"};
  std::string path = (dir / "b.mp4").string();
  std::shared_ptr<platform::media::Asset> asset;
  std::vector<platform::media::VideoSample> table;
};

TEST_F(MediaLayer, AStreamOpensAtAKeyframeAndReadsOnInDecodeOrder) {
  ASSERT_EQ(table.size(), 45u);
  std::size_t start = 0;
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i].isFullSync) {
      start = i;
      break;
    }
  }
  ASSERT_GT(start, 0u);
  auto stream = platform::media::DecodeOrderStream::open(asset, 0, table[start]);
  std::size_t i = start;
  do {
    ASSERT_TRUE(stream->current());
    EXPECT_EQ(stream->presentationTimeStamp(), table[i].presentationTime) << i;
    EXPECT_EQ(stream->current()->decodeTimeStamp(), table[i].decodeTime) << i;
    ++i;
  } while (stream->step());
  EXPECT_EQ(i, table.size());
  EXPECT_FALSE(stream->current());
  EXPECT_FALSE(stream->error());
}

class MediaLayerOutput : public MediaLayer, public ::testing::WithParamInterface<int> {};

TEST_P(MediaLayerOutput, PicturesFedAreGivenOutOrHeldAndMatchFfmpeg) {
  const int outputThreads = GetParam();
  std::mutex lock;
  std::condition_variable entered;
  std::map<double, std::uint64_t> hashes;  // by presentation seconds
  int calls = 0;
  int inside = 0;
  int mostInside = 0;
  // While set and until two handlers have met, a handler waits a while for a second one.
  bool meetOthers = false;
  auto session = DecompressionSession::make(
      platform::media::DecodeOrderStream::open(asset, 0, table[0])->formatDescription(),
      DecompressionSession::OutputFormat::kNv12VideoRange, 0,
      [&](std::shared_ptr<const platform::surface::Surface> picture, MediaTime time) {
        ASSERT_TRUE(picture);
        const std::uint64_t hash = surfaces::PixelContentHash::of(*picture);
        std::unique_lock guard(lock);
        ++calls;
        hashes[time.seconds()] = hash;
        mostInside = std::max(mostInside, ++inside);
        entered.notify_all();
        if (meetOthers) {
          entered.wait_for(guard, std::chrono::seconds(2), [&] { return mostInside > 1; });
        }
        --inside;
      },
      nullptr, outputThreads);
  auto stream = platform::media::DecodeOrderStream::open(asset, 0, table[0]);
  std::size_t fed = 0;
  do {
    session->decode(*stream->current());
    ++fed;
    session->waitForAsynchronousFrames();
    std::lock_guard guard(lock);
    EXPECT_EQ(hashes.size() + session->heldPresentationTimes().size(), fed);
  } while (stream->step());
  session->finishStream();
  EXPECT_TRUE(session->heldPresentationTimes().empty());
  ASSERT_EQ(hashes.size(), 45u);
  EXPECT_EQ(calls, 45);
  const auto nv12 = media_test::ffmpegRaw("-i " + media_test::quoted(path) + " -pix_fmt nv12");
  const std::size_t frameBytes = 64 * 48 * 3 / 2;
  ASSERT_EQ(nv12.size(), 45 * frameBytes);
  std::size_t f = 0;
  for (const auto& [seconds, hash] : hashes) {
    const std::uint8_t* y = nv12.data() + f * frameBytes;
    surfaces::PixelPlanesView view;
    view.pixelFormat = 0x34323076;
    view.planar = true;
    view.planes = {{y, 64, 48, 64}, {y + 64 * 48, 32, 24, 64}};
    EXPECT_EQ(hash, surfaces::PixelContentHash::of(view)) << "frame " << f;
    ++f;
  }
  // A stream fed without waiting: with several output threads, pictures go onto their surfaces
  // side by side, and finishing the stream still waits for every one of them.
  {
    std::lock_guard guard(lock);
    meetOthers = outputThreads > 1;
    calls = 0;
    mostInside = 0;
  }
  stream = platform::media::DecodeOrderStream::open(asset, 0, table[0]);
  do session->decode(*stream->current());
  while (stream->step());
  session->finishStream();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(calls, 45);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(mostInside > 1, outputThreads > 1) << mostInside;
    meetOthers = false;
  }
  // After the stream is finished, a new one from a keyframe decodes again.
  session->decode(*platform::media::DecodeOrderStream::open(asset, 0, table[0])->current());
  session->finishStream();
  session->invalidate();
  session->invalidate();
}

INSTANTIATE_TEST_SUITE_P(OutputThreads, MediaLayerOutput, ::testing::Values(1, 4));

}  // namespace
}  // namespace halvard::native_scrubbing
