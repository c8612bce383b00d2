// FrameRequest: one frame asked of the application, on a task of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <platform/concurrency/Task.h>

#include <halvard/surfaces/SurfaceHandle.h>
#include <native_bridge/JSFunction.h>

namespace halvard::video_encoding {

using NextFrame = native_bridge::JSFunction<std::int64_t, surfaces::SurfaceHandle>;

// start() invokes nextFrame(position) on a new task that sees the calling task's values (its
// connection) but is not cancelled with it. take() waits for the answer and also ends, with
// CancellationError, as soon as the calling task is cancelled, so that an aborted export does
// not wait for a frame the application may never render. cancel() marks the request's task;
// an invocation already out is not withdrawn and its answer is dropped.
//
//   auto request = FrameRequest::start(nextFrame, 0);
//   SurfaceHandle frame = request->take();
//
// Threads: take() and cancel() from the export's task; the answer arrives on the request's.
class FrameRequest {
 public:
  static std::shared_ptr<FrameRequest> start(const NextFrame& nextFrame, std::int64_t position);

  // Once. Rethrows what nextFrame threw (the application's error, a surface that is gone).
  surfaces::SurfaceHandle take();
  void cancel() noexcept;

 private:
  struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;                               // guarded by mutex
    std::optional<surfaces::SurfaceHandle> surface;  // guarded by mutex
    std::exception_ptr error;                        // guarded by mutex
  };

  std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
  platform::concurrency::Task<void> task_;
};

}  // namespace halvard::video_encoding
