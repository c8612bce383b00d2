// RecorderStream: the capture stream that a display or window recorder started, stopped by
// the clean-up, by a failed set-up, by a failed writer's path without waiting, or at the
// recorder's end.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <platform/capture/CaptureStream.h>
#include <platform/log/Logger.h>

namespace strovel {

// Threads: every member from any thread but the stream's own handlers. No lock is held while
// the stream stops (its stop waits for the capture thread, whose handlers may call back).
class RecorderStream {
 public:
  RecorderStream(platform::log::Logger logger, std::string loggerSource);
  // Ends the stream, joining its capture thread.
  ~RecorderStream();
  RecorderStream(const RecorderStream&) = delete;
  RecorderStream& operator=(const RecorderStream&) = delete;

  // Ends the stream now, joining its capture thread (as the destructor does).
  void close();
  // Keeps the started stream.
  void set(std::unique_ptr<platform::capture::CaptureStream> stream);
  // Stops the stream and waits; throws what the stream's stop throws. Nothing without a stream.
  void stop();
  // Asks for the stop from a thread of its own and returns at once.
  void requestStop();
  // Set-up failed: stops the stream, a failure of the stop only logged.
  void stopAfterFailedSetup(platform::capture::CaptureStream& stream);
  // The clean-up's stop: a stream that had already stopped is a warning, any other failure is
  // thrown. Frames the stream dropped are logged (warning) with their number.
  void stopForCleanup();

 private:
  struct State {
    std::mutex mutex;
    // Shared with a stop in progress, which may end it after the recorder has gone.
    std::shared_ptr<platform::capture::CaptureStream> stream;  // guarded by mutex
  };
  static void stop(State& state);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace strovel
