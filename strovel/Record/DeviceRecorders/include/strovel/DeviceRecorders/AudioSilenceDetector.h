// AudioSilenceDetector: finds silence in one captured audio stream: runs of all-zero buffers
// and stalls in which no buffer arrives.
#pragma once

#include <functional>
#include <optional>

#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Output/SilenceKind.h>

namespace strovel {

// Every started call is followed by one resumed call of the same kind once buffers (with
// sound, for a zero run) come back. Presentation times are on the uptime clock; their unix
// milliseconds are (systemLaunch + seconds) x 1000.
//
// Threads: none of its own and no lock: process(), stallDetected() and stallDetectionStarted()
// are called on one serial queue (the capture engine's); the handlers run inside them.
//
//   AudioSilenceDetector detector(MediaTime(1, 1), Globals::systemLaunch(), onStarted, onResumed);
//   detector.process(buffer);   // every captured buffer
//   detector.stallDetected();   // while buffers have stopped
class AudioSilenceDetector {
 public:
  using MediaTime = platform::media::MediaTime;

  struct StartedEvent {
    double unixMs = 0;
    double ptsSeconds = 0;
    SilenceKind kind = SilenceKind::pureZero;
  };
  struct ResumedEvent {
    double startedUnixMs = 0;
    double endedUnixMs = 0;
    double startedPtsSeconds = 0;
    double endedPtsSeconds = 0;
    double durationMs = 0;
    SilenceKind kind = SilenceKind::pureZero;
  };

  AudioSilenceDetector(MediaTime silenceThreshold, double systemLaunch,
                       std::function<void(const StartedEvent&)> onStarted,
                       std::function<void(const ResumedEvent&)> onResumed);

  void process(const platform::media::SampleBuffer& buffer);
  void stallDetected();
  // The moment (uptime clock) the owner began watching for stalls: a stall before any buffer
  // is dated then (time zero would be the system's launch).
  void stallDetectionStarted(const MediaTime& uptime);

  // Whether every byte of the buffer's audio data is 0 (an empty buffer is not).
  static bool isAllZeroPCM(const platform::media::SampleBuffer& buffer);

 private:
  struct SilentRun {
    double startUnixMs = 0;
    MediaTime startPts;
    MediaTime duration;
    bool stateActive = false;
    SilenceKind kind = SilenceKind::pureZero;
  };

  double unixMs(const MediaTime& t) const { return (systemLaunch_ + t.seconds()) * 1000.0; }
  void resume(const SilentRun& run, const MediaTime& end);

  const MediaTime silenceThreshold_;
  const double systemLaunch_;
  std::function<void(const StartedEvent&)> onStarted_;
  std::function<void(const ResumedEvent&)> onResumed_;
  std::optional<SilentRun> run_;
  MediaTime lastBufferEndPts_;  // invalid until the first buffer
  MediaTime stallDetectionStart_ = MediaTime::zero();
};

}  // namespace strovel
