// EditingConversion: one conversion of a video for editing: its picture into an H.264 movie
// (copied when it already is one and upright), its sound into an AAC file (copied when AAC).
#pragma once

#include <filesystem>
#include <functional>

#include <platform/media/AssetTrack.h>
#include <platform/media/WriterOutputSettings.h>

#include "halvard/media_conversion/ConvertedMedia.h"

namespace halvard::media_conversion {

struct EditingConversion {
  std::filesystem::path sourceURL;
  std::filesystem::path videoOutputURL;
  std::filesystem::path audioOutputURL;

  // Progress goes 0...0.9 over the video, 0.9...1 over the sound, then 1.0. A playlist
  // (".m3u8") is read through the service's own reader: segments beneath its folder only. Both
  // files are written beside their outputs and moved into place once both are whole: a failure
  // or a cancellation leaves the earlier outputs as they were. Throws MediaConversionError
  // (also, before anything is touched, when an output names the source or both outputs name one
  // file; the failure of a phase names its track; a video track without one readable sample
  // fails), the media readers' and the platform's errors, and CancellationError when the call
  // is cancelled.
  ConvertedMedia run(const std::function<void(double)>& onProgress) const;

  // The H.264 settings of the upright encode of a picture shown at `renderSize` and `frameRate`
  // frames a second. Throws MediaConversionError for a size or rate that cannot be encoded.
  static platform::media::WriterOutputSettings encodedVideoSettings(
      platform::media::Size renderSize, double frameRate);
  // The AAC settings for a track of `channelCount` channels (0: unknown).
  static platform::media::WriterOutputSettings encodedAudioSettings(int channelCount);
};

}  // namespace halvard::media_conversion
