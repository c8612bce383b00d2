// ProResEncoding: the proResEncoding group: an export's frames into a ProRes QuickTime movie.
#pragma once

#include <optional>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include <halvard/video_encoding/FrameRequest.h>

#include "halvard/pro_res_encoding/ProResEncodingJob.h"

namespace halvard::pro_res_encoding {

// encode() checks the job, writes the movie into a temporary file of its own beside the output,
// asking for one frame at a time, and moves it into place once complete; any failure or an
// abort removes the temporary file and leaves the output path untouched.
struct ProResEncoding {
  ProResEncoding() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static ProResEncodingResult encode(
      const ProResEncodingJob& job, const video_encoding::NextFrame& nextFrame,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::pro_res_encoding
