/*
 * Plays a mix live, at normal, stretched or reverse speed, and as scrubbing while paused. Callers
 * queue commands in the inbox; the producer's pass() takes them out, applies them in order and
 * renders ahead into the ring, which the output's callback drains. The renderer, stretcher,
 * reverse head and scrub state are used without a lock, so they belong to whichever thread runs
 * the passes. Clock and failure handlers are called from a pass too. Volume is the exception: it
 * goes straight to the output under its own lock.
 */
#include "halvard/audio_playback/LiveAudioPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <variant>

#include <halvard/audio_mixing/MixError.h>
#include <platform/audio/HostClock.h>
#include <platform/audio/PulseAudioOutput.h>
#include <platform/concurrency/ThreadName.h>

#include "halvard/audio_playback/TimelineFrames.h"

namespace halvard::audio_playback {

using audio_mixing::MixRenderer;
using audio_mixing::TimeStretcher;

// The commands and flags the bridge's threads and the output's event thread hand the producer.
struct LiveAudioPlayer::Inbox {
  using Command = std::variant<LayoutCommand, Transport, ScrubCommand>;

  std::mutex lock;
  std::condition_variable woken;
  std::vector<Command> commands;  // guarded by lock, and the fields below
  bool isStopped = false;
  bool needsEngineRestart = false;
  // Counts wakes since the producer last looked. Being state and not just a notification, it keeps
  // a wake sent while the producer is busy from being lost.
  int64_t wakes = 0;
  uint64_t lastLayoutSequence = 0;
  uint64_t lastScrubOrder = 0;

  void wake() {
    {
      std::lock_guard guard(lock);
      ++wakes;
    }
    woken.notify_one();
  }
  void send(Command command) {
    {
      std::lock_guard guard(lock);
      commands.push_back(std::move(command));
      ++wakes;
    }
    woken.notify_one();
  }
  // Queues `command` unless `order` is below `last` (the last order of its kind taken, guarded
  // by lock), and takes `order` as the last; false when dropped.
  bool sendInOrder(Command command, uint64_t order, uint64_t& last) {
    {
      std::lock_guard guard(lock);
      // Equal orders pass: with `last` at 3, order 2 is dropped while 3 and 4 are queued.
      if (order < last) return false;
      last = order;
      commands.push_back(std::move(command));
      ++wakes;
    }
    woken.notify_one();
    return true;
  }
};

namespace {

// Monotonic, so intervals measured with it are unaffected by changes to the system's wall clock.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LiveAudioPlayer::LiveAudioPlayer(ClockHandler onClock, FailureHandler onFailure)
    : LiveAudioPlayer(std::move(onClock), std::move(onFailure), Environment()) {}

// Anything the environment leaves empty gets the real output, clock or pitch unit. The two times
// at minus infinity mean "long ago": the first clock report is not held back by the interval, and
// an output that has never had sound counts as idle.
LiveAudioPlayer::LiveAudioPlayer(ClockHandler onClock, FailureHandler onFailure,
                                 Environment environment)
    : onClock_(std::move(onClock)),
      onFailure_(std::move(onFailure)),
      output_(environment.output ? std::move(environment.output)
                                 : std::make_shared<platform::audio::PulseAudioOutput>()),
      nowSeconds_(environment.nowSeconds ? std::move(environment.nowSeconds) : &steadySeconds),
      hostNowMs_(environment.hostNowMs ? std::move(environment.hostNowMs)
                                       : &platform::audio::HostClock::nowMs),
      openUnit_(environment.openUnit
                    ? std::move(environment.openUnit)
                    : TimeStretcher::UnitFactory(&platform::audio::TimePitchUnit::open)),
      catalog_(std::make_shared<audio_mixing::MixSourceCatalog>()),
      ring_(std::make_shared<AudioRing>(kRingFrames)),
      inbox_(std::make_shared<Inbox>()),
      lastSoundAt_(-std::numeric_limits<double>::infinity()),
      lastClockReportAt_(-std::numeric_limits<double>::infinity()),
      chunkLeft_(kPlayChunkFrames),
      chunkRight_(kPlayChunkFrames) {
  transportReceivedAt_ = now();
  // Shares ownership of the ring, not of the player, so the callback's ring stays alive for as
  // long as the output holds the callback.
  output_->setRender([ring = ring_](float* left, float* right, int64_t frames, uint64_t ticks) {
    ring->read(left, right, frames, ticks);
  });
  // Just raises a flag; the restart itself happens on the producer's next pass. The weak pointer
  // turns a late notification into a no-op once the inbox is gone.
  output_->setConfigurationChangeHandler([weak = std::weak_ptr<Inbox>(inbox_)] {
    if (auto inbox = weak.lock()) {
      {
        std::lock_guard guard(inbox->lock);
        inbox->needsEngineRestart = true;
        ++inbox->wakes;
      }
      inbox->woken.notify_one();
    }
  });
  // Started last, when the handlers are in place. Without the thread, the owner drives playback
  // through producePass().
  if (environment.runsProducerThread) producer_ = std::thread([this] { produce(); });
}

LiveAudioPlayer::~LiveAudioPlayer() {
  stop();
  // The producer stops the output as it exits, so joining is enough; without a thread it has to be
  // stopped here.
  if (producer_.joinable()) {
    producer_.join();
  } else {
    output_->stop();
  }
  output_->setConfigurationChangeHandler(nullptr);
}

bool LiveAudioPlayer::sendLayout(audio_mixing::MixLayout layout, uint64_t sequence) {
  // The last sequence is passed by reference and read once the inbox lock is held, so two racing
  // senders cannot both compare against a stale value.
  return inbox_->sendInOrder(LayoutCommand{std::move(layout)}, sequence,
                             inbox_->lastLayoutSequence);
}

// False as soon as a later layout has been accepted, even if no pass has applied it yet.
bool LiveAudioPlayer::isNewestLayout(uint64_t sequence) const {
  std::lock_guard guard(inbox_->lock);
  return sequence == inbox_->lastLayoutSequence;
}

void LiveAudioPlayer::sendTransport(const Transport& transport) { inbox_->send(transport); }

// One counter for the whole process, starting at 1, so orders compare across players. Relaxed
// ordering is enough, as the counter publishes no other data.
uint64_t LiveAudioPlayer::nextCallOrder() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

void LiveAudioPlayer::sendScrub(double timeMs, double hostMs, std::optional<uint64_t> order) {
  if (order) {
    inbox_->sendInOrder(ScrubCommand{timeMs, hostMs}, *order, inbox_->lastScrubOrder);
  } else {
    inbox_->send(ScrubCommand{timeMs, hostMs});
  }
}

// The lock is held through the output call, so volumes reach the output in the order they were
// checked. NaN is handled first because clamp would let it through; 1.7 becomes 1.
void LiveAudioPlayer::setVolume(double volume01, std::optional<uint64_t> order) {
  std::lock_guard guard(volumeLock_);
  if (order) {
    if (*order < volumeOrder_) return;
    volumeOrder_ = *order;
  }
  output_->setVolume(std::isnan(volume01) ? 0.0f : float(std::clamp(volume01, 0.0, 1.0)));
}

void LiveAudioPlayer::stop() {
  {
    std::lock_guard guard(inbox_->lock);
    // Repeat calls end here, which lets the destructor call stop() after an owner already has.
    if (inbox_->isStopped) return;
    inbox_->isStopped = true;
  }
  // Must come after the block above has released the lock, since wake() takes the same
  // non-recursive mutex.
  inbox_->wake();
  output_->setConfigurationChangeHandler(nullptr);
}

void LiveAudioPlayer::produce() {
  platform::concurrency::setCurrentThreadName("AudioPlayback.producer");
  for (;;) {
    {
      std::unique_lock guard(inbox_->lock);
      // The timeout makes passes run even when nobody sends anything, which keeps the ring filled
      // and the clock reported during plain playback.
      inbox_->woken.wait_for(guard, std::chrono::milliseconds(5),
                             [&] { return inbox_->wakes > 0; });
      // Several wakes collapse into one pass, which takes all queued commands at once.
      inbox_->wakes = 0;
    }
    if (!pass()) break;
  }
  output_->stop();
}

// Runs a single pass on the caller's thread, with the same shutdown as produce(): the output is
// stopped once a pass says the player has ended.
bool LiveAudioPlayer::producePass() {
  if (pass()) return true;
  output_->stop();
  return false;
}

// One round of work; false once the player is stopped. Commands are swapped out under the lock and
// applied after it is released, so senders never wait for rendering.
bool LiveAudioPlayer::pass() {
  std::vector<Inbox::Command> commands;
  bool stopped = false, restartEngine = false;
  {
    std::lock_guard guard(inbox_->lock);
    commands.swap(inbox_->commands);
    stopped = inbox_->isStopped;
    restartEngine = inbox_->needsEngineRestart;
    inbox_->needsEngineRestart = false;
  }
  // Checked before the commands, so those still queued at a stop are discarded.
  if (stopped) return false;
  // Playing is enough reason to start again even if the output is not running, for example after
  // an earlier start failed. An idle, paused player is left alone.
  if (restartEngine && (output_->isRunning() || transport_.isPlaying)) startEngine(true);
  for (const auto& command : commands) {
    if (const auto* layout = std::get_if<LayoutCommand>(&command)) {
      swapLayout(layout->layout);
    } else if (const auto* transport = std::get_if<Transport>(&command)) {
      applyTransport(*transport);
    } else {
      applyScrub(std::get<ScrubCommand>(command));
    }
  }
  fill();
  reportClock();
  reportRendererFailure();
  // A paused player keeps its output open for a while, so that a scrub or play soon afterwards
  // need not start it again.
  if (output_->isRunning() && !transport_.isPlaying && now() - lastSoundAt_ > kIdleEngineSeconds) {
    output_->stop();
  }
  return true;
}

// Remembers its text apart from report()'s, so an output failure in between does not make the same
// renderer failure news again.
void LiveAudioPlayer::reportRendererFailure() {
  if (!renderer_ || !renderer_->failure()) return;
  const std::string& failure = *renderer_->failure();
  if (reportedRendererFailure_ == failure) return;
  reportedRendererFailure_ = failure;
  onFailure_(failure);
}

void LiveAudioPlayer::report(const std::string& text) {
  if (reportedFailure_ == text) return;
  reportedFailure_ = text;
  onFailure_(text);
}

// With `restarting` the output is stopped and started even if it runs; otherwise a running output
// is left as it is. A failed start is reported and not thrown, so the pass carries on.
void LiveAudioPlayer::startEngine(bool restarting) {
  if (restarting) {
    output_->stop();
  } else if (output_->isRunning()) {
    return;
  }
  try {
    output_->start();
    outputLatencySeconds_ = output_->latencySeconds();
    // A later failure is news again, even with the same text.
    reportedFailure_.reset();
  } catch (const std::exception& error) {
    report(std::string("The audio output would not start: ") + error.what());
  }
}

// Built on first need and dropped by swapLayout(), so its blocks match the current layout. Needs a
// renderer: callers return early when there is none.
std::shared_ptr<MixBlockCache> LiveAudioPlayer::currentBlockCache() {
  // Prefetched blocks render on a renderer of their own, off the producer thread.
  if (!blockCache_) {
    blockCache_ = std::make_shared<MixBlockCache>(
        renderer_, std::make_shared<MixRenderer>(renderer_->layout(), catalog_, openUnit_));
  }
  return blockCache_;
}

void LiveAudioPlayer::applyTransport(const Transport& requested) {
  // Drops a transport older than the current one; an equal generation is applied.
  if (requested.generation < transport_.generation) return;
  Transport transport = requested;
  // The stretchers play 1/32 ... 32 times the speed: a rate beyond is played, and reported by the
  // clock, at the nearest of those.
  if (transport.isPlaying) {
    // Clamps the magnitude and puts the sign back, so -40 plays at -32. A rate of 0 while playing
    // becomes 1/32.
    transport.rate = std::copysign(
        std::clamp(std::fabs(transport.rate), kSlowestRate, kFastestRate), transport.rate);
  }
  transport_ = transport;
  transportReceivedAt_ = now();
  scrub_.reset();
  const int64_t frame = framesOfTimelineMs(transport.timeMs);
  if (transport.isPlaying) {
    if (!output_->isRunning()) startEngine(false);
    restart(frame);
  } else {
    // Pausing fades out what is queued and anchors the ring at the paused frame. The output keeps
    // running until the idle check in pass() stops it.
    ring_->flush(double(frame), 1, transport.generation);
    stretcher_.reset();
    reverseHead_.reset();
    silentUntilTransport_ = false;
  }
}

// Ignored while playing or before the first layout. A sample after a rest plays a short snippet at
// normal speed; later samples steer the running voice through the motion that fillScrub() reads.
void LiveAudioPlayer::applyScrub(const ScrubCommand& command) {
  if (transport_.isPlaying || !renderer_) return;
  auto cache = currentBlockCache();
  if (!output_->isRunning()) startEngine(false);
  if (!scrub_) {
    stretcher_.reset();
    scrub_ = std::make_unique<ScrubPlayer>(cache, openUnit_);
  }
  const bool afterRest = scrub_->motion.add(command.timeMs, command.hostMs);
  const int64_t frame = framesOfTimelineMs(command.timeMs);
  if (afterRest) {
    scrub_->snippetFramesLeft = kSnippetFrames;
    scrub_->rateControl.rate = 1;
    scrub_->startVoice(double(frame), 1, 1);
  } else if (scrub_->voice &&
             std::fabs(double(frame) - scrub_->voice->headFrame()) / kFramesPerSecond * 1000 >
                 kScrubJumpMs) {
    scrub_->startVoice(double(frame), scrub_->voice->direction(),
                       std::max(ScrubPlayer::kSlowestSpeed, std::fabs(scrub_->rateControl.rate)));
  }
}

// While paused, only the renderer changes, and the block cache and scrub state built on the old
// one are dropped. While playing, the ring's queue is cut short so that the new layout is heard
// soon.
void LiveAudioPlayer::swapLayout(const audio_mixing::MixLayout& layout) {
  auto fresh = std::make_shared<MixRenderer>(layout, catalog_, openUnit_);
  auto old = std::move(renderer_);
  renderer_ = fresh;
  blockCache_.reset();
  scrub_.reset();
  if (!transport_.isPlaying) return;
  if (!old) {
    // The transport arrived before any layout, so playback joins where it would be by now: from
    // 1000 ms at rate 2, half a second later, that is 2000 ms.
    const double t = (now() - transportReceivedAt_) * 1000 * transport_.rate + transport_.timeMs;
    restart(framesOfTimelineMs(t));
    return;
  }
  // The stretcher and the reverse head still read the old layout, so they are rebuilt from the
  // cut, without a crossfade.
  if (transport_.rate != 1) {
    ring_->lock();
    const auto cut = ring_->truncate(kLayoutKeepFrames, 0);
    ring_->unlock();
    restart(nearestFrame(cut.timelineFrame));
    return;
  }
  ring_->lock();
  // The kept frames give the output something to play while the new renderer prepares the
  // crossfade.
  const auto cut = ring_->truncate(kLayoutKeepFrames, kLayoutCrossfadeFrames);
  ring_->unlock();
  fresh->seek(nearestFrame(cut.timelineFrame));
  const auto n = static_cast<int64_t>(cut.tailLeft.size());
  // Nothing was queued past the cut, so there is nothing to blend; fill() goes on from the
  // position just sought.
  if (n == 0) return;
  // The chunk buffers hold kPlayChunkFrames, so kLayoutCrossfadeFrames must not exceed that.
  // Rendering also moves the new renderer past the blend, where fill() continues.
  fresh->render(chunkLeft_.data(), chunkRight_.data(), n);
  for (int64_t i = 0; i < n; ++i) {
    // Weight of the new layout, taken at the middle of each frame: for n = 4 it is 0.125, 0.375,
    // 0.625 and 0.875.
    const float w = float((double(i) + 0.5) / double(n));
    chunkLeft_[i] = chunkLeft_[i] * w + cut.tailLeft[i] * (1 - w);
    chunkRight_[i] = chunkRight_[i] * w + cut.tailRight[i] * (1 - w);
  }
  ring_->write(chunkLeft_.data(), chunkRight_.data(), n);
}

// Starts the current transport's rate afresh at a frame. Negative rates read blocks through a
// reverse head, 1 uses the renderer directly, and other rates put a stretcher in front of it. The
// flush comes first, so the old audio fades out even if setup fails.
void LiveAudioPlayer::restart(int64_t timelineFrame) {
  ring_->flush(double(timelineFrame), transport_.rate, transport_.generation);
  stretcher_.reset();
  reverseHead_.reset();
  silentUntilTransport_ = false;
  if (!renderer_) return;
  const double rate = transport_.rate;
  try {
    if (rate < 0) {
      // Direction and speed are passed apart: rate -2 becomes direction -1 at speed 2.
      reverseHead_ =
          MixHead::make(double(timelineFrame), -1, -rate, currentBlockCache(), openUnit_);
      return;
    }
    renderer_->seek(timelineFrame);
    if (rate == 1) return;
    // The stretcher's callback owns its renderer through this copy, so it stays valid when
    // swapLayout() replaces the member.
    auto renderer = renderer_;
    stretcher_ = std::make_unique<TimeStretcher>(
        rate, TimeStretcher::current(),
        [renderer](float* left, float* right, int64_t count) {
          renderer->render(left, right, count);
        },
        openUnit_);
    // Discards the stretcher's start-up delay, so the first frame written corresponds to the
    // anchor set by the flush.
    stretcher_->skip(stretcher_->latencyFrames());
  } catch (const audio_mixing::MixError& error) {
    stretcher_.reset();
    reverseHead_.reset();
    // With neither stretcher nor reverse head, fill() would fall through to the plain renderer and
    // play at speed 1. This flag keeps it silent until a restart or a pause clears it.
    silentUntilTransport_ = true;
    report(error.description());
  }
}

// Tops up the ring in whole chunks until enough is queued or the time budget is spent, so that a
// slow render cannot hold up the next commands for long.
void LiveAudioPlayer::fill() {
  if (!renderer_) return;
  if (!transport_.isPlaying) {
    fillScrub();
    return;
  }
  if (silentUntilTransport_) return;
  const double start = now();
  lastSoundAt_ = start;
  const double deadline = start + kPassBudgetSeconds;
  for (;;) {
    if (ring_->bufferedFrameCount() >= kPlayQueueFrames) break;
    // The ring silently drops what does not fit, while the renderer would already have moved past
    // it, leaving a gap.
    if (ring_->freeFrameCount() < kPlayChunkFrames) break;
    if (!(now() < deadline)) break;
    if (reverseHead_) {
      reverseHead_->stretcher().setSpeed(reverseHead_->speed());
      reverseHead_->stretcher().render(chunkLeft_.data(), chunkRight_.data(), kPlayChunkFrames);
    } else if (stretcher_) {
      stretcher_->render(chunkLeft_.data(), chunkRight_.data(), kPlayChunkFrames);
    } else {
      renderer_->render(chunkLeft_.data(), chunkRight_.data(), kPlayChunkFrames);
    }
    ring_->write(chunkLeft_.data(), chunkRight_.data(), kPlayChunkFrames);
  }
  // Done after the ring is topped up, so that blocks the head will need next are rendered in the
  // background.
  if (reverseHead_ && blockCache_) blockCache_->prefetch(*reverseHead_);
}

void LiveAudioPlayer::fillScrub() {
  if (!scrub_) return;
  for (;;) {
    const int64_t queued = ring_->bufferedFrameCount();
    if (queued >= kScrubQueueFrames) break;
    // The moment at which the next chunk will be played: with 0.1 s queued, the motion is asked
    // for 100 ms from now.
    const double hostMs = hostNowMs_() + double(queued) / kFramesPerSecond * 1000;
    if (scrub_->isSilent()) {
      // At rest nothing is written, so the time of last sound ages and pass() can stop the idle
      // output.
      const auto estimate = scrub_->motion.estimate(hostMs);
      if (!estimate || !estimate->isMoving) break;
    }
    lastSoundAt_ = now();
    scrub_->render(chunkLeft_.data(), chunkRight_.data(), kScrubChunkFrames, hostMs);
    ring_->write(chunkLeft_.data(), chunkRight_.data(), kScrubChunkFrames);
  }
  if (scrub_->voice && blockCache_) blockCache_->prefetch(*scrub_->voice);
}

// Reports at most once per interval. The played cycle is taken only when a report is due, and one
// of another generation is dropped; in that case the interval does not restart, and the next pass
// tries again.
void LiveAudioPlayer::reportClock() {
  if (!transport_.isPlaying) return;
  const double at = now();
  if (at - lastClockReportAt_ < kClockIntervalSeconds) return;
  const auto cycle = ring_->takePlayedCycle();
  if (!cycle || cycle->generation != transport_.generation) return;
  lastClockReportAt_ = at;
  // The latency is added because a frame is heard that much after the callback took it: 0.02 s
  // moves the reported host time 20 ms later.
  onClock_(Clock{
      cycle->generation, timelineMsOfFrames(cycle->timelineFrame),
      platform::audio::HostClock::milliseconds(cycle->hostTime) + outputLatencySeconds_ * 1000,
      cycle->rate});
}

}  // namespace halvard::audio_playback
