// StreamCoordinator: the receiver of a capture stream's samples and stop report: it turns
// complete screen samples into CapturedFrames, counts every sample's frame status and logs a
// summary of the counts every 5 seconds.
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
};

// "complete", "idle", "blank", "suspended", "started", "stopped", else "@unknown".
std::string frameStatusDescription(int code);

// Threads: handle() on the stream's sample queue; stopped() on the stream's thread. Handlers
// are set before the stream starts and not changed while it runs.
class StreamCoordinator {
 public:
  using CapturedFrameHandler = std::function<void(const CapturedFrame&)>;
  using StopErrorHandler = std::function<void(std::exception_ptr)>;

  StreamCoordinator(const std::string& id, platform::log::Logger logger,
                    double summaryIntervalSeconds = 5.0);
  ~StreamCoordinator();
  StreamCoordinator(const StreamCoordinator&) = delete;
  StreamCoordinator& operator=(const StreamCoordinator&) = delete;

  void setCapturedFrameHandler(CapturedFrameHandler handler) { frameHandler_ = std::move(handler); }
  void setStopErrorHandler(StopErrorHandler handler) { stopHandler_ = std::move(handler); }
  void setVerboseLogging(bool on) { verboseLogging_.store(on); }

  void handle(const platform::capture::CapturedSample& sample);
  void stopped(std::exception_ptr error);

  // The counts since the last summary, by status text (for tests).
  std::map<std::string, std::int64_t> statusCounts() const;

 private:
  std::optional<CapturedFrame> createCapturedFrame(const platform::capture::CapturedSample& s);
  void summaryLoop(std::stop_token stop, double intervalSeconds);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  CapturedFrameHandler frameHandler_;
  StopErrorHandler stopHandler_;
  std::atomic<bool> verboseLogging_ = false;
  mutable std::mutex mutex_;
  std::map<int, std::int64_t> frameStatuses_;  // guarded by mutex_
  std::condition_variable_any wake_;
  std::jthread summaryThread_;  // last
};

// Whether the volume holding `path` has no space left for ordinary users.
bool isVolumeLowOnDiskSpace(const std::filesystem::path& path, const platform::log::Logger& logger);

// The error reported when a stream stopped by itself: the stream's own error unchanged, or
// without one a StrovelError internalError saying so (with the low-disk user message when the
// disk is full).
std::exception_ptr createErrorFromStopError(std::exception_ptr error, bool isLowDiskSpace,
                                            const platform::log::Logger& logger);

}  // namespace strovel
