/*
 * Runs one nextFrame(position) call in a task of its own and passes its outcome to the thread that
 * calls take(). Both sides share the answer record under its mutex, and the task holds its own
 * reference to it, so it can still finish after the request is gone.
 */
#include "halvard/video_encoding/FrameRequest.h"

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CancellationHandler.h>

namespace halvard::video_encoding {

std::shared_ptr<FrameRequest> FrameRequest::start(const NextFrame& nextFrame,
                                                  std::int64_t position) {
  auto request = std::make_shared<FrameRequest>();
  request->task_ = platform::concurrency::startUnstructuredTask(
      [answer = request->answer_, nextFrame, position] {
        std::optional<surfaces::SurfaceHandle> surface;
        std::exception_ptr error;
        try {
          surface = nextFrame(position);
        } catch (...) {
          error = std::current_exception();
        }
        {
          std::lock_guard lock(answer->mutex);
          answer->surface = std::move(surface);
          answer->error = error;
          answer->done = true;
        }
        answer->changed.notify_all();
      },
      "frame-request");
  return request;
}

surfaces::SurfaceHandle FrameRequest::take() {
  bool cancelled = false;
  auto answer = answer_;
  // The flag changes under the mutex the wait uses, so a cancellation cannot slip in unnoticed
  // between the test and the sleep.
  platform::concurrency::CancellationHandler onCancel([answer, &cancelled] {
    {
      std::lock_guard lock(answer->mutex);
      cancelled = true;
    }
    answer->changed.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  answer->changed.wait(lock, [&] { return answer->done || cancelled; });
  // An answer that is already there wins over a cancellation.
  if (!answer->done) throw platform::concurrency::CancellationError();
  if (answer->error) std::rethrow_exception(answer->error);
  // The surface is moved out, so a request is taken once.
  return std::move(*answer->surface);
}

void FrameRequest::cancel() noexcept {
  if (task_.valid()) task_.cancel();
}

}  // namespace halvard::video_encoding
