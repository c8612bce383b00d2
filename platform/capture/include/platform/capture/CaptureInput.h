// CaptureInput: one source of captured samples (a camera, a microphone, a device's screen or
// sound) that a capture engine starts, stops and receives samples and drops from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <platform/concurrency/SerialQueue.h>
#include <platform/media/MediaTime.h>
#include <platform/media/MediaType.h>
#include <platform/media/SampleBuffer.h>

namespace platform::capture {

// The clock a source stamps its samples with, when it has one of its own.
//
// Threads: every member may be called from any thread.
class SynchronizationClock {
 public:
  virtual ~SynchronizationClock() = default;
  // The clock's time now.
  virtual media::MediaTime time() = 0;
  // A time of this clock as a time of the uptime clock (CLOCK_MONOTONIC).
  virtual media::MediaTime convertToHostTime(const media::MediaTime& time) = 0;
  // A one-line text for logs.
  virtual std::string description() const = 0;
};

// The time scale of times on the uptime clock: nanoseconds.
constexpr std::int32_t kUptimeTimescale = 1'000'000'000;

// The uptime clock's time now (CLOCK_MONOTONIC, in nanoseconds).
media::MediaTime uptimeNow();

// The uptime clock itself as a source's clock, described in logs as `description`.
std::shared_ptr<SynchronizationClock> makeUptimeClock(std::string description);

// The samples arrive on the queue given to setHandlers(), one at a time; a dropped sample
// carries its reason as the attachments kDroppedFrameReasonAttachment (and ...InfoAttachment).
//
// Threads: setHandlers() before startRunning(); startRunning() and stopRunning() from one
// owner thread. Handlers are not called once stopRunning() has returned.
//
//   input->setHandlers(queue, [](const SampleBuffer& s) { take(s); }, [](auto& d) { log(d); });
//   input->startRunning([&] { return cancelled.load(); });  // blocks until running
//   ...
//   input->stopRunning();
class CaptureInput {
 public:
  using SampleHandler = std::function<void(const media::SampleBuffer&)>;
  using CancellationProbe = std::function<bool()>;

  virtual ~CaptureInput() = default;

  virtual media::MediaType mediaType() const = 0;
  virtual void setHandlers(std::shared_ptr<concurrency::SerialQueue> queue, SampleHandler onSample,
                           SampleHandler onDrop) = 0;
  // Blocks until the source runs. Returns early, with nothing started, once `isCancelled`
  // answers true (it is asked at least every 10 ms). Throws the source's error.
  virtual void startRunning(CancellationProbe isCancelled) = 0;
  // Idempotent; also ends a start in progress.
  virtual void stopRunning() = 0;
  virtual bool isRunning() const = 0;
  // The clock the samples' times are on, or nullptr: their times are then on the uptime clock.
  virtual std::shared_ptr<SynchronizationClock> synchronizationClock() = 0;
};

}  // namespace platform::capture
