// PulseCaptureInput: a PulseAudio source (a microphone, or a sink's monitor) as an audio capture
// input of the capture engine.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <platform/audio/PulseConnection.h>
#include <platform/audio/PulseRecordStream.h>
#include <platform/capture/CaptureInput.h>

namespace platform::capture {

// The samples are 32-bit float at the source's rate and channel count, about 40 ms each, timed
// on the uptime clock (the input's synchronization clock) at the moment their first frame was
// captured.
//
// Threads: as CaptureInput.
class PulseCaptureInput : public CaptureInput {
 public:
  PulseCaptureInput(std::shared_ptr<audio::PulseConnection> connection, std::string sourceName);
  ~PulseCaptureInput() override;

  media::MediaType mediaType() const override { return media::MediaType::audio; }
  void setHandlers(std::shared_ptr<concurrency::SerialQueue> queue, SampleHandler onSample,
                   SampleHandler onDrop) override;
  // Throws audio::PulseError when the stream cannot be opened.
  void startRunning(CancellationProbe isCancelled) override;
  void stopRunning() override;
  bool isRunning() const override { return running_->load(); }
  std::shared_ptr<SynchronizationClock> synchronizationClock() override { return clock_; }

  const std::string& sourceName() const { return sourceName_; }

 private:
  const std::shared_ptr<audio::PulseConnection> connection_;
  const std::string sourceName_;
  const std::shared_ptr<SynchronizationClock> clock_;
  // Shared with the queued deliveries, which may outlive a stop.
  const std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<concurrency::SerialQueue> queue_;
  SampleHandler onSample_;
  std::mutex mutex_;
  std::unique_ptr<audio::PulseRecordStream> stream_;  // guarded by mutex_
};

}  // namespace platform::capture
