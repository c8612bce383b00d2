// VideoEncoding: the videoEncoding group: an export's frames into one or more MP4 files.
#pragma once

#include <optional>
#include <vector>

#include <native_bridge/AbortSignal.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include "halvard/video_encoding/FrameRequest.h"
#include "halvard/video_encoding/VideoEncodingJob.h"

namespace halvard::video_encoding {

// encode() checks the job, makes a temporary file of its own beside every output, opens one
// writer per output, pulls every frame once with up to framesAhead requests out and appends it
// to every writer in order, finishes the writers and moves the files into place; any failure or
// an abort (the cancellation of the call's task) removes the temporary files and leaves the
// output paths untouched, except for outputs already moved when a later move fails.
struct VideoEncoding {
  VideoEncoding() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static std::vector<VideoEncodingOutputResult> encode(
      const VideoEncodingJob& job, const NextFrame& nextFrame,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::video_encoding
