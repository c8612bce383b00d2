/*
 * Asks a callback for one frame from a separate task and hands its surface, or the exception it
 * threw, back to the requester through a continuation.
 */
#include "halvard/gif_encoding/GifFrameSource.h"

#include <exception>

#include <platform/concurrency/Continuation.h>
#include <platform/concurrency/Task.h>

namespace halvard::gif_encoding {

surfaces::SurfaceHandle requestFrame(const NextGifFrame& nextFrame,
                                     const GifFrameRequest& request) {
  using platform::concurrency::Continuation;
  return platform::concurrency::withContinuation<surfaces::SurfaceHandle>(
      [&](Continuation<surfaces::SurfaceHandle> answer) {
        // The callback and request are copied into the task, so it does not rely on the caller's
        // references.
        platform::concurrency::startUnstructuredTask(
            [answer, nextFrame, request] {
              try {
                answer.resume(nextFrame(request));
              } catch (...) {
                answer.resumeWithError(std::current_exception());
              }
            },
            "gif-frame-request");
      });
}

}  // namespace halvard::gif_encoding
