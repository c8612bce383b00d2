// GifEncoding: the gifEncoding group: an export's frames into an animated GIF.
#pragma once

#include <optional>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include "halvard/gif_encoding/GifEncodingJob.h"
#include "halvard/gif_encoding/GifFrameSource.h"

namespace halvard::gif_encoding {

// encode() checks the job, asks for the palette's sample frames and then for every frame of the
// GIF, one at a time, reading each surface under its read lock before the next request. The GIF
// is written into a partial file of its own beside the output and moved into place once
// complete; any failure or an abort removes the partial file and leaves the output path
// untouched.
struct GifEncoding {
  GifEncoding() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static GifEncodingResult encode(
      const GifEncodingJob& job, const NextGifFrame& nextFrame,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::gif_encoding
