/*
 * Records from one PulseAudio source and hands each fragment on as an audio sample on the client's
 * serial queue. The stream's callback stamps and wraps the fragment, then queues the delivery; a
 * shared running flag is tested both there and on the queue, so a stop also silences what is
 * already queued.
 */
#include <platform/capture/PulseCaptureInput.h>

namespace platform::capture {

namespace {
using media::MediaTime;
}  // namespace

PulseCaptureInput::PulseCaptureInput(std::shared_ptr<audio::PulseConnection> connection,
                                     std::string sourceName)
    : connection_(std::move(connection)),
      sourceName_(std::move(sourceName)),
      clock_(makeUptimeClock("PulseAudioClock(uptime)")),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

PulseCaptureInput::~PulseCaptureInput() { stopRunning(); }

void PulseCaptureInput::setHandlers(std::shared_ptr<concurrency::SerialQueue> queue,
                                    SampleHandler onSample, SampleHandler) {
  // The record stream reports no drops: an overrun shows as a gap in the samples' times.
  queue_ = std::move(queue);
  // startRunning() copies the queue and the handler, so new ones take effect at the next start.
  onSample_ = std::move(onSample);
}

void PulseCaptureInput::startRunning(CancellationProbe isCancelled) {
  std::lock_guard lock(mutex_);
  if (stream_) return;
  auto queue = queue_;
  auto onSample = onSample_;
  // The callbacks own copies of the flag, queue and handler instead of using this object, so they
  // stay valid however late they run.
  auto running = running_;
  // Set before the stream opens, or fragments that arrive during open() would be discarded.
  running_->store(true);
  try {
    stream_ = audio::PulseRecordStream::open(
        connection_, sourceName_,
        [queue, onSample, running](audio::PulseRecordStream::Fragment&& fragment) {
          if (!queue || !onSample || !running->load()) return;
          const auto at = MediaTime::fromSeconds(fragment.captureUptime, kUptimeTimescale);
          auto sample = media::SampleBuffer::audio(std::move(fragment.samples),
                                                   fragment.channelCount, fragment.sampleRate, at);
          queue->async([onSample, running, sample] {
            if (running->load()) onSample(sample);
          });
        },
        isCancelled);
  } catch (...) {
    running_->store(false);
    throw;
  }
  // open() can also return no stream without throwing; the input then counts as stopped and can be
  // started again.
  if (!stream_) running_->store(false);
}

void PulseCaptureInput::stopRunning() {
  running_->store(false);
  std::unique_ptr<audio::PulseRecordStream> stream;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock but stopped after it, so the mutex is not held while the stream
    // shuts down.
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
  // Wait for a delivery in progress unless this is the queue's own thread.
  if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

}  // namespace platform::capture
