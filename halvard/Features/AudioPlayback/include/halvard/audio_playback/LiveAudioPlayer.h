// LiveAudioPlayer: one editor's live sound: a producer thread that renders the project's mix
// ahead into an audio ring (forwards, stretched, backwards or scrubbing) and an audio output that
// plays the ring, with clock reports of what is audible when.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <halvard/audio_mixing/MixLayout.h>
#include <halvard/audio_mixing/MixRenderer.h>
#include <halvard/audio_mixing/MixSourceCatalog.h>
#include <halvard/audio_mixing/TimeStretcher.h>
#include <platform/audio/AudioOutput.h>
#include <platform/audio/TimePitchUnit.h>

#include "halvard/audio_playback/AudioRing.h"
#include "halvard/audio_playback/MixBlockCache.h"
#include "halvard/audio_playback/MixHead.h"
#include "halvard/audio_playback/ScrubPlayer.h"

namespace halvard::audio_playback {

// Threads: send*, setVolume, stop and catalog from any thread (they only queue a command under
// the command lock and wake the producer); every other piece of state belongs to the producer
// thread "AudioPlayback.producer". The handlers run on the producer thread. Destroying the player
// stops it and waits for its thread.
//
//   LiveAudioPlayer player(onClock, onFailure);
//   player.sendLayout(layout, LiveAudioPlayer::nextCallOrder());
//   player.sendTransport({.isPlaying = true, .timeMs = 0, .rate = 1, .generation = 1});
class LiveAudioPlayer {
 public:
  struct Transport {
    bool isPlaying = false;
    double timeMs = 0;
    double rate = 1;
    int64_t generation = 0;
  };
  struct Clock {
    int64_t generation = 0;
    double timeMs = 0;
    double hostTimeMs = 0;
    double rate = 0;
  };
  using ClockHandler = std::function<void(const Clock&)>;
  using FailureHandler = std::function<void(const std::string&)>;

  // What the player runs on; tests replace the output, the clocks and the stretcher units, and
  // step the producer themselves.
  struct Environment {
    std::shared_ptr<platform::audio::AudioOutput> output;  // null: a PulseAudioOutput
    std::function<double()> nowSeconds;                    // null: the steady clock
    std::function<double()> hostNowMs;                     // null: HostClock::nowMs
    audio_mixing::TimeStretcher::UnitFactory openUnit;     // null: the platform's units
    bool runsProducerThread = true;                        // false: the owner calls producePass()
  };

  static constexpr int64_t kRingFrames = 48000;
  static constexpr int64_t kPlayChunkFrames = 512;
  static constexpr int64_t kPlayQueueFrames = 9600;
  static constexpr double kPassBudgetSeconds = 0.02;
  static constexpr int64_t kScrubChunkFrames = 256;
  static constexpr int64_t kScrubQueueFrames = 1440;
  static constexpr double kClockIntervalSeconds = 0.05;
  static constexpr int64_t kLayoutKeepFrames = 1920;
  static constexpr int64_t kLayoutCrossfadeFrames = 256;
  static constexpr int64_t kSnippetFrames = 4800;
  static constexpr double kScrubJumpMs = 400;
  static constexpr double kIdleEngineSeconds = 30;
  // The slowest and fastest rates a transport plays at.
  static constexpr double kSlowestRate = platform::audio::TimePitchUnit::kSlowestRate;
  static constexpr double kFastestRate = platform::audio::TimePitchUnit::kFastestRate;

  LiveAudioPlayer(ClockHandler onClock, FailureHandler onFailure);
  LiveAudioPlayer(ClockHandler onClock, FailureHandler onFailure, Environment environment);
  ~LiveAudioPlayer();
  LiveAudioPlayer(const LiveAudioPlayer&) = delete;
  LiveAudioPlayer& operator=(const LiveAudioPlayer&) = delete;

  // Numbers a call as it arrives, in one count for the whole process: calls read one after
  // another may run side by side, and a command numbered below the last one of its kind that
  // was taken is dropped (an older volume, move or segment list must not undo a newer one).
  static uint64_t nextCallOrder();
  // `sequence` from nextCallOrder() as the segment change arrived: false when a later-numbered
  // layout was queued already (an older list must not replace a newer one that finished first);
  // nothing is queued then.
  bool sendLayout(audio_mixing::MixLayout layout, uint64_t sequence);
  // Whether `sequence` is the newest layout queued so far.
  bool isNewestLayout(uint64_t sequence) const;
  void sendTransport(const Transport& transport);
  // Without an order the move counts as the newest.
  void sendScrub(double timeMs, double hostMs, std::optional<uint64_t> order = std::nullopt);
  // The output's gain, clamped to 0...1, from the calling thread; without an order the newest.
  void setVolume(double volume01, std::optional<uint64_t> order = std::nullopt);
  // Ends the producer at its next wake. Idempotent.
  void stop();

  const std::shared_ptr<audio_mixing::MixSourceCatalog>& catalog() const { return catalog_; }

  // Without a producer thread: one pass of the producer (commands, filling, clock, failures);
  // false once stopped (the output is stopped then).
  bool producePass();
  // For tests.
  AudioRing& ring() { return *ring_; }
  double outputLatencySeconds() const { return outputLatencySeconds_; }

 private:
  struct Inbox;
  struct LayoutCommand {
    audio_mixing::MixLayout layout;
  };
  struct ScrubCommand {
    double timeMs = 0;
    double hostMs = 0;
  };

  void produce();
  bool pass();
  void swapLayout(const audio_mixing::MixLayout& layout);
  void applyTransport(const Transport& transport);
  void applyScrub(const ScrubCommand& scrub);
  void restart(int64_t timelineFrame);
  void fill();
  void fillScrub();
  void reportClock();
  void reportRendererFailure();
  void startEngine(bool restarting);
  std::shared_ptr<MixBlockCache> currentBlockCache();
  void report(const std::string& text);
  double now() const { return nowSeconds_(); }

  const ClockHandler onClock_;
  const FailureHandler onFailure_;
  const std::shared_ptr<platform::audio::AudioOutput> output_;
  const std::function<double()> nowSeconds_;
  const std::function<double()> hostNowMs_;
  const audio_mixing::TimeStretcher::UnitFactory openUnit_;
  const std::shared_ptr<audio_mixing::MixSourceCatalog> catalog_;
  const std::shared_ptr<AudioRing> ring_;
  const std::shared_ptr<Inbox> inbox_;
  std::mutex volumeLock_;
  uint64_t volumeOrder_ = 0;  // guarded by volumeLock_

  // The producer's own state.
  std::shared_ptr<audio_mixing::MixRenderer> renderer_;
  std::unique_ptr<audio_mixing::TimeStretcher> stretcher_;
  std::unique_ptr<MixHead> reverseHead_;
  std::shared_ptr<MixBlockCache> blockCache_;
  Transport transport_;
  double transportReceivedAt_ = 0;
  std::unique_ptr<ScrubPlayer> scrub_;
  double outputLatencySeconds_ = 0;
  double lastSoundAt_;
  double lastClockReportAt_;
  bool silentUntilTransport_ = false;           // a stretcher could not be made for the transport
  std::optional<std::string> reportedFailure_;  // engine and stretchers
  std::optional<std::string> reportedRendererFailure_;  // the renderer's own
  std::vector<float> chunkLeft_, chunkRight_;

  std::thread producer_;
};

}  // namespace halvard::audio_playback
