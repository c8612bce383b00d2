// GifFrameSource: the application's nextFrame, asked for one frame at a time.
#pragma once

#include <halvard/surfaces/SurfaceHandle.h>
#include <native_bridge/JSFunction.h>

#include "halvard/gif_encoding/GifEncodingJob.h"

namespace halvard::gif_encoding {

using NextGifFrame = native_bridge::JSFunction<GifFrameRequest, surfaces::SurfaceHandle>;

// Invokes nextFrame(request) on a task of its own (it sees the calling task's connection) and
// waits for the answer. The wait also ends, with CancellationError, when the calling task is
// cancelled, so that an aborted export does not wait for a frame the application may never
// send; the invocation already out is not withdrawn and its answer is dropped. Rethrows what
// nextFrame threw (the application's error, a surface that is gone).
surfaces::SurfaceHandle requestFrame(const NextGifFrame& nextFrame, const GifFrameRequest& request);

}  // namespace halvard::gif_encoding
