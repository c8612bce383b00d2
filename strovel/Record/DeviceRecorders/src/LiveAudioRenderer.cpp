/*
 * Plays audio samples aloud as they arrive, by default through PulseAudio. enqueue() opens the
 * stream in the format of the sample at hand, writes the data and then starts playback; stop()
 * pauses it and discards what is queued. rate_ remembers the play state, 0 for paused and 1 for
 * playing. If the output cannot be opened, streamFailed_ turns later samples into no-ops.
 */
#include <strovel/DeviceRecorders/LiveAudioRenderer.h>

#include <strovel/Session/MediaTimeText.h>

namespace strovel {

std::shared_ptr<LiveAudioRenderer> LiveAudioRenderer::make(std::string id,
                                                           platform::log::Logger logger,
                                                           StreamOpener open) {
  if (!open) {
    open = [](int rate, int channels) {
      return platform::audio::PulsePlaybackStream::open(
          platform::audio::PulseConnection::connect("strovel"), rate, channels);
    };
  }
  return std::shared_ptr<LiveAudioRenderer>(
      new LiveAudioRenderer(std::move(logger), "AudioRenderer: " + id, std::move(open)));
}

LiveAudioRenderer::LiveAudioRenderer(platform::log::Logger logger, std::string loggerSource,
                                     StreamOpener open)
    : logger_(std::move(logger)), loggerSource_(std::move(loggerSource)), open_(std::move(open)) {
  logger_.debug("Setting up audio renderer.", {}, loggerSource_);
  logger_.notice("Audio renderer ready.", {}, loggerSource_);
}

// Only zero or non-zero reaches the stream, as corked or uncorked. Without a stream the rate is
// just remembered.
void LiveAudioRenderer::setRate(double rate) {
  rate_ = rate;
  if (stream_) stream_->setCorked(rate == 0);
}

void LiveAudioRenderer::enqueue(const platform::media::SampleBuffer& sample) {
  if (!sample.audioData() || sample.audioSampleCount() == 0) return;
  // The stream is opened for the first sample's format, and again when the format changes.
  if (stream_ && (stream_->sampleRate() != sample.audioSampleRate() ||
                  stream_->channelCount() != sample.audioChannelCount())) {
    stream_.reset();
    // Back to 0, so that the check at the end of this method uncorks the new stream.
    rate_ = 0;
  }
  if (!stream_ && !streamFailed_) {
    try {
      stream_ = open_(sample.audioSampleRate(), sample.audioChannelCount());
    } catch (const std::exception& e) {
      // No output to play through: the recording goes on unheard.
      streamFailed_ = true;
      logger_.error("Cannot open the audio output.", {{"error", std::string(e.what())}},
                    loggerSource_);
    }
  }
  if (!stream_) return;
  const std::vector<float> samples(sample.audioData(),
                                   sample.audioData() + sample.audioSampleCount());
  // When the stream is full, the audio already queued is discarded together with this buffer and
  // playback pauses; the next buffer that fits starts it again.
  if (!stream_->canTake(samples.size()) || !stream_->write(samples)) {
    stream_->flush();
    setRate(0);
    logger_.warning("Audio renderer not ready for more data, dropping sample buffer.", {},
                    loggerSource_);
    return;
  }
  // Follows the write, so the stream already holds data when it is uncorked.
  if (rate_ != 1.0) {
    setRate(1.0);
    logger_.debug("Set render synchronizer rate to 1.",
                  {{"pts", secondsText(sample.presentationTimeStamp().seconds())}}, loggerSource_);
  }
}

void LiveAudioRenderer::stop() {
  logger_.debug("Stopping audio renderer.", {}, loggerSource_);
  setRate(0);
  if (stream_) stream_->flush();
  logger_.notice("Stopped audio renderer.", {}, loggerSource_);
}

}  // namespace strovel
