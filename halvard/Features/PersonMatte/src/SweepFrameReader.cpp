/*
 * Decodes one time span of a video into 32-bit BGRA pictures at the track's natural size, one
 * picture per call. open() sets up and starts the platform reader, and throws if it will not
 * start. The caller then pulls samples until none come and asks endError() whether that end was a
 * failure.
 */
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/SweepFrameReader.h>

#include <cmath>

namespace halvard::person_matte {

namespace pmedia = platform::media;

namespace {

class AssetFrameReader final : public SweepFrameReader {
 public:
  explicit AssetFrameReader(std::unique_ptr<pmedia::AssetReader> reader)
      : reader_(std::move(reader)) {}
  ~AssetFrameReader() override { reader_->cancelReading(); }

  std::optional<pmedia::SampleBuffer> next() override { return reader_->copyNextSampleBuffer(); }
  // A status other than failed gives nullopt. A failure with no error object gives an empty string
  // instead, so the caller can still tell it from a normal end.
  std::optional<std::string> endError() const override {
    if (reader_->status() != pmedia::ReaderStatus::failed) return std::nullopt;
    const auto error = reader_->error();
    return error ? error->localizedDescription() : std::string();
  }
  void cancel() override { reader_->cancelReading(); }

 private:
  std::unique_ptr<pmedia::AssetReader> reader_;
};

}  // namespace

std::unique_ptr<SweepFrameReader> SweepFrameReader::open(const media::VideoFile& video,
                                                         pmedia::MediaTime start,
                                                         pmedia::MediaTime end) {
  const auto asset = video.makeAsset();
  const pmedia::AssetTrack track = video.videoTrack(*asset);
  auto reader = std::make_unique<pmedia::AssetReader>(asset);
  // The range is a start and a length, not a start and an end.
  reader->setTimeRange({start, end - start});
  // Rounded to whole pixels and held to at least 1, so 1919.6 becomes 1920 and 0.2 becomes 1.
  const int width = std::max(1, static_cast<int>(std::lround(track.naturalSize.width)));
  const int height = std::max(1, static_cast<int>(std::lround(track.naturalSize.height)));
  reader->addOutput(track, pmedia::VideoDecodeOutput{pmedia::PixelFormat::bgra32, width, height});
  if (!reader->startReading()) {
    const auto error = reader->error();
    throw PersonMatteError::unreadableVideo(error ? error->localizedDescription() : "");
  }
  return std::make_unique<AssetFrameReader>(std::move(reader));
}

}  // namespace halvard::person_matte
