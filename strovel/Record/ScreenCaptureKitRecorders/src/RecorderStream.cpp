#include <strovel/ScreenCaptureKitRecorders/RecorderStream.h>

#include <cstdint>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/concurrency/ThreadName.h>

namespace strovel {

using platform::capture::CaptureError;

RecorderStream::RecorderStream(platform::log::Logger logger, std::string loggerSource)
    : logger_(std::move(logger)), loggerSource_(std::move(loggerSource)) {}

RecorderStream::~RecorderStream() { close(); }

void RecorderStream::close() {
  std::shared_ptr<platform::capture::CaptureStream> stream;
  {
    std::lock_guard lock(state_->mutex);
    stream = std::move(state_->stream);
  }
  stream.reset();  // joins the capture thread, unless a stop in progress still holds it
}

void RecorderStream::set(std::unique_ptr<platform::capture::CaptureStream> stream) {
  std::lock_guard lock(state_->mutex);
  state_->stream = std::move(stream);
}

void RecorderStream::stop(State& state) {
  std::shared_ptr<platform::capture::CaptureStream> stream;
  {
    std::lock_guard lock(state.mutex);
    stream = state.stream;
  }
  if (stream) stream->stop();
}

void RecorderStream::stop() { stop(*state_); }

void RecorderStream::requestStop() {
  std::thread([state = state_] {
    platform::concurrency::setCurrentThreadName("Recorder.StopStream");
    try {
      stop(*state);
    } catch (const std::exception&) {
      // Already stopped, or gone with the server: either way it no longer captures.
    }
  }).detach();
}

void RecorderStream::stopAfterFailedSetup(platform::capture::CaptureStream& stream) {
  try {
    stream.stop();
  } catch (const std::exception& e) {
    logger_.warning("Failed to stop stream capture after set-up failed", {{"error", e.what()}},
                    loggerSource_);
  }
}

void RecorderStream::stopForCleanup() {
  logger_.debug("Stopping stream capture.", {}, loggerSource_);
  try {
    stop();
  } catch (const CaptureError& e) {
    if (e.code() != CaptureError::Code::alreadyStopped) throw;
    logger_.warning(
        "Failed to stop stream capture: The system can’t stop a stream that’s already "
        "stopped or doesn’t exist. (Will continue cleanup.)",
        {}, loggerSource_);
    return;
  }
  logger_.notice("Stopped stream capture.", {}, loggerSource_);
  std::shared_ptr<platform::capture::CaptureStream> stream;
  {
    std::lock_guard lock(state_->mutex);
    stream = state_->stream;
  }
  // Frames the stream did not capture because the ones before were still being handled: no
  // writer saw them, so only this line tells of them.
  if (const std::int64_t dropped = stream ? stream->droppedFrames() : 0; dropped > 0) {
    logger_.warning("Stream capture dropped frames while earlier ones were still handled.",
                    {{"droppedFrames", std::to_string(dropped)}}, loggerSource_);
  }
}

}  // namespace strovel
