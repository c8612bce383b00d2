// ScriptedCaptureInput: a deterministic capture source for tests, playing a script of video or
// audio segments, stalls and clock behaviours in real time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <platform/capture/CaptureInput.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/PixelRotation.h>

namespace platform::capture {

// One stretch of the script, at most a day long. A video segment shows one fixed asymmetric picture
// at the given size (or, with `turn`, that picture turned a quarter turn: the size given is then
// the turned one); an audio segment a sine tone or all-zero samples; a stall sends nothing.
struct ScriptedSegment {
  double seconds = 0;
  bool stall = false;
  // Video.
  int width = 640;
  int height = 360;
  double fps = 30;
  // Time between frames when they are not sent one duration (1/fps) apart.
  std::optional<double> interval;
  std::optional<media::QuarterTurn> turn;
  // The frames go to the drop handler instead, with the reason "FrameWasLate".
  bool dropped = false;
  // Each frame shows the picture moved 4 pixels further left than the one before, wrapping.
  bool moving = false;
  // Audio.
  double frequency = 440;
  bool zero = false;
  int rate = 48000;
  int channels = 1;
  double buffer = 0.1;  // seconds per sample buffer
};

// How the source's own clock behaves: the uptime clock itself, no clock at all (samples are
// stamped on the uptime clock), or a clock that never moves.
enum class ScriptedClock { trusted = 1, none, frozen };

struct CaptureScript {
  media::MediaType mediaType = media::MediaType::video;
  double startDelay = 0;  // how long startRunning() blocks
  ScriptedClock clock = ScriptedClock::trusted;
  std::vector<ScriptedSegment> segments;
};

// Segments run back to back from the moment startRunning() returns; each sample is sent when
// its time has come on the uptime clock, stamped with that time on the source's clock. After
// the last segment nothing is sent.
//
// Threads: as CaptureInput; the script plays on a thread of its own ("ScriptedCapture").
class ScriptedCaptureInput : public CaptureInput {
 public:
  // Throws std::invalid_argument for a segment of a size, rate or length it cannot play.
  explicit ScriptedCaptureInput(CaptureScript script);
  ~ScriptedCaptureInput() override;

  media::MediaType mediaType() const override { return script_.mediaType; }
  void setHandlers(std::shared_ptr<concurrency::SerialQueue> queue, SampleHandler onSample,
                   SampleHandler onDrop) override;
  void startRunning(CancellationProbe isCancelled) override;
  void stopRunning() override;
  bool isRunning() const override { return running_.load(); }
  std::shared_ptr<SynchronizationClock> synchronizationClock() override { return clock_; }

  // Samples handed to the queue so far.
  std::int64_t samplesSent() const { return samplesSent_.load(); }

  // The picture of a video segment at its size, turned as the segment says (BGRA).
  static std::shared_ptr<media::PixelBuffer> picture(const ScriptedSegment& segment);

 private:
  void play();
  // False when stopped first.
  bool sleepUntil(double uptimeSeconds);
  void send(const media::SampleBuffer& sample);
  void drop(const media::SampleBuffer& sample);

  const CaptureScript script_;
  // Drawn before the start, one per segment (none for a stall or sound), so that drawing never
  // delays a frame.
  std::vector<std::shared_ptr<media::PixelBuffer>> pictures_;
  std::shared_ptr<SynchronizationClock> clock_;
  std::shared_ptr<concurrency::SerialQueue> queue_;
  SampleHandler onSample_;
  SampleHandler onDrop_;
  std::atomic<bool> running_ = false;
  std::atomic<std::int64_t> samplesSent_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread player_;
};

}  // namespace platform::capture
