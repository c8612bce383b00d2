// VideoFrameReader: decodes the frames of a time range of a video, scaled to an even size, into
// full-range YCbCr 4:2:0 frames one at a time in presentation order.
#pragma once

#include <memory>

#include "halvard/media/VideoFile.h"
#include "halvard/media/YCbCrFrame.h"
#include "platform/media/AssetReader.h"

namespace halvard::media {

// Used by one caller at a time; cancel() may come from another thread.
class VideoFrameReader {
 public:
  static constexpr double kMaxSide = 16384;

  // Starts decoding the first video track from max(fromMs, 0) to toMs at frameWidth x
  // frameHeight: each side rounded to nearest (halves away from zero) with its lowest bit
  // cleared. Frames keep their stored orientation. Throws MediaError: noVideoTrack, or
  // unreadable for a size that is not finite, is negative, comes out below 2 or above kMaxSide,
  // or when decoding cannot start.
  VideoFrameReader(std::shared_ptr<VideoFile> video, double fromMs, double toMs, double frameWidth,
                   double frameHeight);

  int frameWidth() const { return frameWidth_; }
  int frameHeight() const { return frameHeight_; }

  // Copies the next frame into `frame` (made with frameWidth x frameHeight) and returns true;
  // false once the range is exhausted or after cancel(). Throws MediaError::unreadable when
  // decoding failed.
  bool readNextFrame(YCbCrFrame& frame);
  void cancel();

 private:
  std::shared_ptr<VideoFile> video_;
  std::unique_ptr<platform::media::AssetReader> reader_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
};

}  // namespace halvard::media
