/*
 * Decodes the video track over a time range into frames of a fixed size, handed out one by one.
 * The constructor does all the setup and starts the reader, so an object that exists is ready to
 * deliver frames. Failures from the platform's reader come out as media errors with the video's
 * path.
 */
#include "halvard/media/VideoFrameReader.h"

#include <charconv>
#include <cmath>

#include "halvard/media/MediaError.h"

namespace halvard::media {

using platform::media::MediaTime;
using platform::media::PlatformError;
using platform::media::ReaderStatus;

namespace {

// Writes the shortest text that reads back as the same value, whatever the locale: 1920.0 becomes
// "1920".
std::string number(double v) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// Rounded to nearest, halves away from zero, then made even by clearing the lowest bit.
int evenSide(double side) { return static_cast<int>(std::round(side)) & ~1; }

}  // namespace

VideoFrameReader::VideoFrameReader(std::shared_ptr<VideoFile> video, double fromMs, double toMs,
                                   double frameWidth, double frameHeight)
    : video_(std::move(video)) {
  const std::string path = video_->url().string();
  // A size from outside must not reach the scaler: NaN, negative or huge sizes would be
  // undefined to convert or would allocate without bound.
  auto usable = [](double side) {
    // The order matters: the finite and range tests come before the rounding, because converting
    // NaN or a huge value to int is undefined. A side of 1.4 rounds to 1, becomes 0 and is
    // refused; 1.5 rounds to 2 and passes.
    return std::isfinite(side) && side >= 0 && side <= kMaxSide && evenSide(side) >= 2;
  };
  if (!usable(frameWidth) || !usable(frameHeight)) {
    throw MediaError::unreadable(
        path, "no frames of " + number(frameWidth) + " x " + number(frameHeight) + " pixels");
  }
  // A side of 721 becomes 720.
  frameWidth_ = evenSide(frameWidth);
  frameHeight_ = evenSide(frameHeight);

  // The track is looked up before the reader exists, so an unreadable file or one without video is
  // reported by that lookup.
  auto asset = video_->makeAsset();
  auto track = video_->videoTrack(*asset);
  try {
    reader_ = std::make_unique<platform::media::AssetReader>(asset);
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(path, error.localizedDescription());
  }
  // A start that is NaN or negative means the beginning of the video.
  double startSeconds = std::isnan(fromMs) || fromMs < 0 ? 0 : fromMs / 1000;
  // Times are held in 600ths of a second: 500 ms is 300 of them. A NaN end means that reading goes
  // on to the end of the video.
  MediaTime start = MediaTime::fromSeconds(startSeconds, 600);
  MediaTime end =
      std::isnan(toMs) ? MediaTime::positiveInfinity() : MediaTime::fromSeconds(toMs / 1000, 600);
  // The range takes a start and a duration, not an end, hence the subtraction. It is set before
  // reading starts.
  reader_->setTimeRange({start, end - start});
  try {
    reader_->addOutput(track, platform::media::VideoDecodeOutput{
                                  platform::media::PixelFormat::yuv420BiPlanarFullRange,
                                  frameWidth_, frameHeight_});
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(path, error.localizedDescription());
  }
  if (!reader_->startReading()) {
    auto error = reader_->error();
    throw MediaError::unreadable(path, error ? error->localizedDescription() : "unknown");
  }
}

// Copies the next picture into the caller's frame, with its time in milliseconds, and skips
// buffers that carry no image. False means that no more frames come; a failed reader throws
// instead, so a broken file is not taken for a short one.
bool VideoFrameReader::readNextFrame(YCbCrFrame& frame) {
  while (auto sample = reader_->copyNextSampleBuffer()) {
    const auto& image = sample->imageBuffer();
    if (!image) continue;
    frame.copy(*image, sample->presentationTimeStamp().seconds() * 1000);
    return true;
  }
  if (reader_->status() == ReaderStatus::failed) {
    auto error = reader_->error();
    throw MediaError::unreadable(video_->url().string(),
                                 error ? error->localizedDescription() : "unknown");
  }
  return false;
}

void VideoFrameReader::cancel() { reader_->cancelReading(); }

}  // namespace halvard::media
