// ScreenCaptureInput: one display, or a rectangle of it, as a capture input: frames of the
// screen at a minimum frame duration, never with the cursor, over an X11 capture stream.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <platform/capture/CaptureInput.h>
#include <platform/capture/CaptureStream.h>
#include <platform/capture/Displays.h>
#include <platform/capture/ScreenRect.h>

namespace platform::capture {

// The rectangle is in the display's own points with the origin at its bottom-left corner and y
// growing upwards; the part of it on the display is captured. A still screen repeats its last
// picture at the minimum frame duration, so frames keep coming as they do from a camera.
//
// Threads: as CaptureInput; the setters before startRunning().
class ScreenCaptureInput : public CaptureInput {
 public:
  using StreamMaker = std::function<std::unique_ptr<CaptureStream>(
      StreamConfiguration, std::shared_ptr<concurrency::SerialQueue>)>;

  // Without a maker, the X server of $DISPLAY.
  explicit ScreenCaptureInput(DisplayInfo display, StreamMaker makeStream = {});
  ~ScreenCaptureInput() override;

  // Cursor capture is not offered: the answer stays false.
  void setCapturesCursor(bool) {}
  bool capturesCursor() const { return false; }
  void setMinFrameDuration(media::MediaTime duration);
  media::MediaTime minFrameDuration() const;
  void setCropRect(ScreenRect rect);
  // The whole display when none was set.
  ScreenRect cropRect() const;

  media::MediaType mediaType() const override { return media::MediaType::video; }
  void setHandlers(std::shared_ptr<concurrency::SerialQueue> queue, SampleHandler onSample,
                   SampleHandler onDrop) override;
  // Throws CaptureError: badConfiguration when no part of the rectangle lies on the display,
  // or what the stream's start throws.
  void startRunning(CancellationProbe isCancelled) override;
  void stopRunning() override;
  bool isRunning() const override;
  std::shared_ptr<SynchronizationClock> synchronizationClock() override { return clock_; }

  // The captured area in display-local points from the top-left corner.
  std::optional<ScreenRect> sourceRect() const;

 private:
  void take(const CapturedSample& sample);  // on the queue

  const DisplayInfo display_;
  const StreamMaker makeStream_;
  const std::shared_ptr<SynchronizationClock> clock_;
  mutable std::mutex mutex_;
  media::MediaTime minFrameDuration_;   // guarded by mutex_
  std::optional<ScreenRect> cropRect_;  // guarded by mutex_
  std::shared_ptr<concurrency::SerialQueue> queue_;
  SampleHandler onSample_;
  std::unique_ptr<CaptureStream> stream_;    // guarded by mutex_
  std::optional<media::SampleBuffer> last_;  // on the queue
  bool running_ = false;                     // guarded by mutex_
};

}  // namespace platform::capture
