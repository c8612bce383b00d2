// FramePath: the way of a screen recorder's complete frames: the host-clock check on the first
// frame, the frame repeater, the ring buffer of the three latest deliveries and every session
// writer made so far; shared by the display and window recorders.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <Tarnwell/FrameRepeater.h>
#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>
#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/RingBuffer.h>

namespace strovel {

// Threads: onCapturedFrame() on the stream's sample queue; deliveries (to the ring buffer and
// the writers) run one at a time on the frame repeater's queue; the other members from the
// conductor's tasks. REQUIRES: stop() before the owner's members that the hooks use go away.
//
//   FramePath path(logger, "WindowRecorder: w", "Repeating captured frame.", stopStream);
//   path.start({});
//   coordinator.setCapturedFrameHandler([&](const CapturedFrame& f) { path.onCapturedFrame(f); });
//   if (!path.waitForFrame(3.0)) fail();
//   path.addWriter(writer, path.writers().nextIndex(), session);
class FramePath {
 public:
  using MediaTime = platform::media::MediaTime;
  // Runs after each delivery has reached the writers; `repeat` for the repeater's repeats.
  using AfterDelivery = std::function<void(const CapturedFrame&, bool repeat)>;

  // Without `policy.repeatsFrames` every frame is delivered at once, on the caller's thread.
  FramePath(platform::log::Logger logger, std::string loggerSource, std::string repeatMessage,
            std::function<void()> requestStreamStop, ScreenRecorderPolicy policy = {});
  ~FramePath();
  FramePath(const FramePath&) = delete;
  FramePath& operator=(const FramePath&) = delete;

  // Sets the repeater's handler.
  void start(AfterDelivery afterDelivery);
  // No delivery runs after this returns.
  void stop();

  // A complete frame from the coordinator.
  void onCapturedFrame(const CapturedFrame& frame);
  // Waits until the ring buffer holds a frame; false when `timeoutSeconds` passed first.
  bool waitForFrame(double timeoutSeconds);

  // Hands the buffered deliveries, oldest first, to `writer`, then adds it to the writers.
  void addWriter(std::shared_ptr<SessionWriter> writer, int index,
                 std::shared_ptr<const Session> session);

  SessionWriterList& writers() { return writers_; }
  const SessionWriterList& writers() const { return writers_; }
  std::int64_t totalFramesProcessed() const { return totalFramesProcessed_.load(); }
  bool isClockTrusted() const { return isClockTrusted_.load(); }

 private:
  struct Delivery {
    CapturedFrame frame;
    MediaTime time;
    bool repeat = false;  // added by the frame repeater
  };
  void deliver(const CapturedFrame& frame, MediaTime time,
               std::optional<MediaTime> repeatAddedTime);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::string repeatMessage_;
  const bool repeatsFrames_;
  SessionWriterList writers_;
  RingBuffer<Delivery> buffer_{3};
  AfterDelivery afterDelivery_;                         // set by start()
  std::atomic<std::int64_t> totalFramesProcessed_ = 0;  // sample queue
  std::atomic<bool> isClockTrusted_ = false;            // decided by the first frame
  std::mutex mutex_;
  std::condition_variable bufferChanged_;
  tarnwell::FrameRepeater<CapturedFrame> frameRepeater_;  // last: stopped first
};

}  // namespace strovel
