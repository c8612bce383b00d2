// FakeStream: a capture stream for tests that delivers frames of the configured size on the
// host clock at 30 fps, as many as it is told, and then stalls, reports still frames or stops.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/capture/CaptureStream.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/media/PixelBuffer.h>

namespace strovel::testing {

namespace capture = platform::capture;

// Delivers `frames` distinct frames at 30 fps and then, when `stallAfter` is set, nothing; idle
// samples (a still screen) in between when `idleAfter` is set.
class FakeStream : public capture::CaptureStream {
 public:
  struct Control {
    int frames = 1000000;
    bool idleAfter = false;
    bool stopBySelfAfterFrames = false;  // reports a stop without an error once frames ran out
    std::atomic<bool> started = false, stopped = false;
    capture::StreamConfiguration configuration;  // of the last stream made, set before start()
  };
  FakeStream(capture::StreamConfiguration config,
             std::shared_ptr<platform::concurrency::SerialQueue> queue,
             std::shared_ptr<Control> control)
      : config_(std::move(config)), queue_(std::move(queue)), control_(std::move(control)) {
    control_->configuration = config_;
  }
  ~FakeStream() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  void setSampleHandler(SampleHandler h) override { handler_ = std::move(h); }
  void setStopHandler(StopHandler h) override { stopHandler_ = std::move(h); }
  std::int64_t droppedFrames() const override { return 0; }
  void start() override {
    control_->started = true;
    thread_ = std::jthread([this](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        capture::CapturedSample s;
        if (i < control_->frames) {
          auto image = std::make_shared<platform::media::PixelBuffer>(
              platform::media::PixelFormat::bgra32, config_.width, config_.height);
          timespec ts{};
          clock_gettime(CLOCK_MONOTONIC, &ts);
          s.sampleBuffer = platform::media::SampleBuffer::image(
              image,
              platform::media::MediaTime(ts.tv_sec * 1'000'000'000LL + ts.tv_nsec, 1'000'000'000),
              platform::media::MediaTime(1, 30));
        } else if (control_->stopBySelfAfterFrames) {
          stopHandler_(nullptr);
          return;
        } else if (control_->idleAfter) {
          s.status = capture::FrameStatus::idle;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(33));
          continue;
        }
        queue_->async([h = handler_, s] { h(s); });
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  void stop() override {
    if (control_->stopped.exchange(true)) {
      throw capture::CaptureError(capture::CaptureError::Code::alreadyStopped, "stopped");
    }
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  capture::StreamConfiguration config_;
  std::shared_ptr<platform::concurrency::SerialQueue> queue_;
  std::shared_ptr<Control> control_;
  SampleHandler handler_;
  StopHandler stopHandler_;
  std::jthread thread_;
};

}  // namespace strovel::testing
