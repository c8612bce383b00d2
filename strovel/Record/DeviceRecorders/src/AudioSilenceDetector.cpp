/*
 * Reports when an audio stream falls silent and when it resumes, for two kinds of silence: buffers
 * of nothing but zero bytes that add up to the threshold, and stalls that the caller declares
 * because no buffers arrive. process() and stallDetected() share one run, so two silences never
 * overlap and a reported start is followed by its resume before the next start. There is no lock
 * here, so calls must not overlap.
 */
#include <strovel/DeviceRecorders/AudioSilenceDetector.h>

#include <algorithm>
#include <cstring>

namespace strovel {

AudioSilenceDetector::AudioSilenceDetector(MediaTime silenceThreshold, double systemLaunch,
                                           std::function<void(const StartedEvent&)> onStarted,
                                           std::function<void(const ResumedEvent&)> onResumed)
    : silenceThreshold_(silenceThreshold),
      systemLaunch_(systemLaunch),
      onStarted_(std::move(onStarted)),
      onResumed_(std::move(onResumed)) {}

bool AudioSilenceDetector::isAllZeroPCM(const platform::media::SampleBuffer& buffer) {
  const float* data = buffer.audioData();
  const size_t bytes = buffer.audioSampleCount() * sizeof(float);
  // A buffer without data does not count as silence, so in process() it ends a run of zeros.
  if (!data || bytes == 0) return false;
  // Bytes, not samples: a negative zero is sound.
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

// `end` is the time stamp of the buffer that ended the run: a start at 2.0 s and an end at 5.5 s
// give 3500 ms.
void AudioSilenceDetector::resume(const SilentRun& run, const MediaTime& end) {
  ResumedEvent event;
  event.startedUnixMs = run.startUnixMs;
  event.endedUnixMs = unixMs(end);
  event.startedPtsSeconds = run.startPts.seconds();
  event.endedPtsSeconds = end.seconds();
  // Samples that go on from where the stall began may be stamped a hair before the last one's
  // end (the stamps are rounded): a silence never has a negative length.
  event.durationMs = std::max(0.0, (event.endedPtsSeconds - event.startedPtsSeconds) * 1000.0);
  event.kind = run.kind;
  if (onResumed_) onResumed_(event);
}

void AudioSilenceDetector::process(const platform::media::SampleBuffer& buffer) {
  const MediaTime pts = buffer.presentationTimeStamp();
  lastBufferEndPts_ = pts + buffer.duration();
  // Any buffer ends a stall, even one of zeros; that one then opens a new run, which has to reach
  // the threshold by itself.
  if (run_ && run_->stateActive && run_->kind == SilenceKind::noSamples) {
    const SilentRun stall = *run_;
    run_.reset();
    resume(stall, pts);
  }
  if (isAllZeroPCM(buffer)) {
    // The run sums buffer durations, so gaps between buffers do not count. With a threshold of 1 s
    // and buffers of 0.4 s from 10.0 s, the third one (1.2 s) reports a start at 10.0 s.
    if (!run_) run_ = SilentRun{unixMs(pts), pts, MediaTime::zero(), false, SilenceKind::pureZero};
    run_->duration = run_->duration + buffer.duration();
    if (!run_->stateActive && run_->duration >= silenceThreshold_) {
      run_->stateActive = true;
      if (onStarted_) onStarted_({run_->startUnixMs, run_->startPts.seconds(), run_->kind});
    }
    return;
  }
  // The run is cleared before the callback. One that never reached the threshold is dropped
  // without an event.
  std::optional<SilentRun> ended = std::move(run_);
  run_.reset();
  if (ended && ended->stateActive && ended->kind == SilenceKind::pureZero) resume(*ended, pts);
}

void AudioSilenceDetector::stallDetectionStarted(const MediaTime& uptime) {
  stallDetectionStart_ = uptime;
}

void AudioSilenceDetector::stallDetected() {
  // A silence already reported goes on as it is; a run of zeros still below the threshold is
  // replaced by the stall, which is active at once.
  if (run_ && run_->stateActive) return;
  const MediaTime t = lastBufferEndPts_.isNumeric() ? lastBufferEndPts_ : stallDetectionStart_;
  run_ = SilentRun{unixMs(t), t, MediaTime(1, 1), true, SilenceKind::noSamples};
  if (onStarted_) onStarted_({run_->startUnixMs, t.seconds(), SilenceKind::noSamples});
}

}  // namespace strovel
