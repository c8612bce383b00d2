// StreamCoordinator: the receiver of a capture stream's samples and stop report: it turns
// complete screen samples into CapturedFrames, passes audio buffers on, counts every screen
// sample's frame status and logs a summary of the counts every 5 seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <platform/capture/CaptureStream.h>
#include <platform/capture/ScreenRect.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <platform/media/SampleBuffer.h>

namespace strovel {

struct CapturedFrame {
  platform::media::SampleBuffer sampleBuffer;
  platform::capture::ScreenRect contentRect;
  double contentScale = 1;
  double scaleFactor = 1;

  // The frame of a complete sample with an image; none otherwise. Counts and logs nothing.
  static std::optional<CapturedFrame> fromValidSample(const platform::capture::CapturedSample& s);
  // The frame again from a sample buffer that carries (a copy of) the image of a frame that a
  // coordinator made recently, with that buffer's own timing; none for any other buffer. The
  // attachments of the last 64 frames are kept, whose images are the ones still in flight.
  static std::optional<CapturedFrame> fromValidSampleBuffer(
      const platform::media::SampleBuffer& sampleBuffer);
  // Keeps the frame's attachments for fromValidSampleBuffer().
  static void remember(const CapturedFrame& frame);
};

// "complete", "idle", "blank", "suspended", "started", "stopped", else "@unknown".
std::string frameStatusDescription(int code);

// Threads: handle() on the stream's sample queue; stopped() on the stream's thread. Handlers
// are set before the stream starts and not changed while it runs.
class StreamCoordinator {
 public:
  using CapturedFrameHandler = std::function<void(const CapturedFrame&)>;
  using AudioBufferHandler = std::function<void(const platform::media::SampleBuffer&)>;
  using StopErrorHandler = std::function<void(std::exception_ptr)>;

  StreamCoordinator(const std::string& id, platform::log::Logger logger,
                    double summaryIntervalSeconds = 5.0);
  ~StreamCoordinator();
  StreamCoordinator(const StreamCoordinator&) = delete;
  StreamCoordinator& operator=(const StreamCoordinator&) = delete;

  void setCapturedFrameHandler(CapturedFrameHandler handler) { frameHandler_ = std::move(handler); }
  void setAudioBufferHandler(AudioBufferHandler handler) { audioHandler_ = std::move(handler); }
  void setStopErrorHandler(StopErrorHandler handler) { stopHandler_ = std::move(handler); }
  void setVerboseLogging(bool on) { verboseLogging_.store(on); }

  void handle(const platform::capture::CapturedSample& sample);
  // An audio buffer of the stream: re-timed onto the host clock (the capture's clock already
  // is the host clock, so only the decode time is dropped) and handed on; never counted.
  void handleAudio(const platform::media::SampleBuffer& buffer);
  void stopped(std::exception_ptr error);

  // The counts since the last summary, by status text (for tests).
  std::map<std::string, std::int64_t> statusCounts() const;

 private:
  std::optional<CapturedFrame> createCapturedFrame(const platform::capture::CapturedSample& s);
  void summaryLoop(std::stop_token stop, double intervalSeconds);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  CapturedFrameHandler frameHandler_;
  AudioBufferHandler audioHandler_;
  StopErrorHandler stopHandler_;
  std::atomic<bool> verboseLogging_ = false;
  mutable std::mutex mutex_;
  std::map<int, std::int64_t> frameStatuses_;  // guarded by mutex_
  std::condition_variable_any wake_;
  std::jthread summaryThread_;  // last
};

// Lets go of a recorder's sample queue from its destructor. A sample handler may hold the
// recorder's last reference, so that the destructor runs on that queue's own thread, which
// cannot wait for itself: the queue then ends from a thread of its own.
void releaseSampleQueue(std::shared_ptr<platform::concurrency::SerialQueue>& queue);

// Whether the volume holding `path` has no space left for ordinary users.
bool isVolumeLowOnDiskSpace(const std::filesystem::path& path, const platform::log::Logger& logger);

// The error reported when a stream stopped by itself: the stream's own error unchanged, or
// without one a StrovelError internalError saying so (with the low-disk user message when the
// disk is full).
std::exception_ptr createErrorFromStopError(std::exception_ptr error, bool isLowDiskSpace,
                                            const platform::log::Logger& logger);

}  // namespace strovel
