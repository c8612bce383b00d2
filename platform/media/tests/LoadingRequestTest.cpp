#include "platform/media/LoadingRequest.h"

#include <gtest/gtest.h>

#include <test_support/TempDir.h>
#include <fstream>
#include <iterator>
#include <thread>

#include "MediaTestSupport.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"

using namespace platform::media;

namespace {

// Serves a file's bytes from memory in small answers, on the queue, like a virtual file.
class MemoryDelegate : public ResourceLoaderDelegate {
 public:
  explicit MemoryDelegate(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<LoadingRequest> r) override {
    if (auto* info = r->contentInformationRequest()) {
      info->setContentLength(static_cast<int64_t>(bytes_.size()));
      info->setByteRangeAccessSupported(true);
    }
    if (auto* data = r->dataRequest()) {
      int64_t end =
          std::min<int64_t>(bytes_.size(), data->requestedOffset() + data->requestedLength());
      while (data->currentOffset() < end) {
        int64_t n = std::min<int64_t>(4096, end - data->currentOffset());
        data->respondWithData({bytes_.data() + data->currentOffset(), static_cast<size_t>(n)});
      }
    }
    r->finishLoading();
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

int countFrames(const std::shared_ptr<Asset>& asset) {
  AssetReader reader(asset);
  reader.addOutput(asset->tracksWithMediaType(MediaType::video).at(0),
                   VideoDecodeOutput{PixelFormat::yuv420BiPlanarFullRange, 64, 48});
  EXPECT_TRUE(reader.startReading());
  int n = 0;
  while (reader.copyNextSampleBuffer()) ++n;
  EXPECT_EQ(reader.status(), ReaderStatus::completed);
  return n;
}

}  // namespace

TEST(ResourceLoader, ServesAMovieLikeTheFileItself) {
  const std::vector<uint8_t> bytes = test_support::readFileBytes(media_test::fixture("h264.mp4"));
  auto queue = std::make_shared<DelegateQueue>("test-loader");
  auto virtualAsset = Asset::openWithResourceLoader("test://movie.mp4",
                                                    std::make_shared<MemoryDelegate>(bytes), queue);
  auto fileAsset = Asset::openFile(media_test::fixture("h264.mp4"));
  ASSERT_FALSE(virtualAsset->loadError()) << virtualAsset->loadError()->what();
  EXPECT_EQ(virtualAsset->duration(), fileAsset->duration());
  EXPECT_EQ(virtualAsset->tracks().size(), fileAsset->tracks().size());
  EXPECT_EQ(countFrames(virtualAsset), countFrames(fileAsset));
}

TEST(LoadingRequest, AStopFlagCancelsAWaitThatNoAnswerWouldEnd) {
  auto request = std::make_shared<LoadingRequest>(true, false);
  std::atomic<bool> stop{false};
  std::thread canceller([&] { stop = true; });
  auto error = request->waitUntilDone(&stop);
  canceller.join();
  EXPECT_FALSE(error);
  EXPECT_TRUE(request->isCancelled());
}

TEST(LoadingRequest, FinishesOnceAndKeepsTheFirstOutcome) {
  LoadingRequest request(false, true, 10, 4, false);
  request.dataRequest()->respondWithData(std::vector<uint8_t>{1, 2});
  EXPECT_EQ(request.dataRequest()->currentOffset(), 12);
  request.finishLoadingWithError(PlatformError::media(PlatformError::kCodeState, "first"));
  request.finishLoading();
  auto error = request.waitUntilDone();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "first");
  EXPECT_EQ(request.takeData(), (std::vector<uint8_t>{1, 2}));
}
