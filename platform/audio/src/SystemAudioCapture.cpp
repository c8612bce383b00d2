// System audio on PulseAudio: a record stream of the default sink's monitor clocks the timeline;
// with a filter, every chosen sink input gets a record stream of its own monitor
// (pa_stream_set_monitor_stream), whose sound is summed into the monitor's timeline. Sink
// inputs are followed through the server's subscription. Everything that touches the server
// runs under the event loop's lock; buffers leave through the caller's queue.
#include <platform/audio/SystemAudioCapture.h>

#include <pulse/pulseaudio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/audio/PulseConnection.h>

#include "PulseConnectionImpl.h"

namespace platform::audio {
namespace {

using media::MediaTime;
using media::SampleBuffer;

constexpr std::size_t kBytesPerFrame = sizeof(float) * SystemAudioCapture::kChannelCount;
// The server hands on the monitor's sound as the sink renders it, in pieces of a few
// milliseconds when a player asks for a short latency; they are gathered into buffers of at
// least kMonitorDeliveryFrames, so that the recorder's threads wake some 25 times a second
// rather than hundreds. A buffer that the sink stops feeding goes out kMonitorIdleFlushUsec
// after its first sound.
constexpr std::int64_t kMonitorDeliveryFrames = SystemAudioCapture::kDeliveryFrames;
constexpr std::uint32_t kFragmentBytes = std::uint32_t(kMonitorDeliveryFrames * kBytesPerFrame);
constexpr pa_usec_t kMonitorIdleFlushUsec = 100'000;
// A chosen stream may run up to 200 ms ahead of the monitor before its oldest sound is dropped.
constexpr std::size_t kMaxBacklogFrames = SystemAudioCapture::kSampleRate / 5;

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pa_sample_spec sampleSpec() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = SystemAudioCapture::kSampleRate;
  spec.channels = SystemAudioCapture::kChannelCount;
  return spec;
}

pa_buffer_attr bufferAttributes() {
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  attr.tlength = std::uint32_t(-1);
  attr.prebuf = std::uint32_t(-1);
  attr.minreq = std::uint32_t(-1);
  attr.fragsize = kFragmentBytes;
  return attr;
}

// What the queued deliveries share with the capture; outlives it while a delivery is queued.
struct Handlers {
  std::mutex mutex;
  SystemAudioCapture::BufferHandler buffer;  // guarded by mutex
  SystemAudioCapture::StopHandler stop;      // guarded by mutex
  std::atomic<bool> stopReported = false;
};

class PulseSystemAudioCapture : public SystemAudioCapture {
 public:
  PulseSystemAudioCapture(SystemAudioFilter filter, std::shared_ptr<concurrency::SerialQueue> queue)
      : filter_(std::move(filter)), queue_(std::move(queue)) {}
  ~PulseSystemAudioCapture() override { stop(); }

  void setBufferHandler(BufferHandler handler) override {
    std::lock_guard lock(handlers_->mutex);
    handlers_->buffer = std::move(handler);
  }
  void setStopHandler(StopHandler handler) override {
    std::lock_guard lock(handlers_->mutex);
    handlers_->stop = std::move(handler);
  }
  std::int64_t droppedFrames() const override { return dropped_.load(); }

  void start() override {
    std::lock_guard control(controlMutex_);
    if (pulse_) return;
    auto pulse = PulseConnection::connect("strovel system audio");
    PulseConnection::Impl& impl = pulse->impl();
    {
      PulseConnection::Impl::Locked lock(impl.loop);
      impl_ = &impl;
      try {
        openMonitor();
        if (filter_.kind != SystemAudioFilter::Kind::everything) followSinkInputs();
      } catch (...) {
        closeStreams();
        impl_ = nullptr;
        throw;
      }
    }
    lostObservation_ = impl.connectionLost.subscribe(
        [this] { reportStop("the PulseAudio server connection was lost"); });
    pulse_ = std::move(pulse);
  }

  bool stop() override {
    std::lock_guard control(controlMutex_);
    if (!pulse_) return false;
    lostObservation_.cancel();
    {
      PulseConnection::Impl::Locked lock(impl_->loop);
      closeStreams();
    }
    pulse_.reset();  // ends the event loop
    impl_ = nullptr;
    return true;
  }

 private:
  struct Input {
    PulseSystemAudioCapture* owner = nullptr;
    std::uint32_t index = 0;
    pa_stream* stream = nullptr;
    std::deque<float> backlog;  // interleaved samples not yet summed
  };

  // REQUIRES: the loop's lock held.
  void openMonitor() {
    struct Defaults {
      pa_threaded_mainloop* loop;
      std::string sink;
    } defaults{impl_->loop, {}};
    impl_->await(pa_context_get_server_info(
                     impl_->context,
                     [](pa_context*, const pa_server_info* info, void* userdata) {
                       auto* d = static_cast<Defaults*>(userdata);
                       if (info && info->default_sink_name) d->sink = info->default_sink_name;
                       pa_threaded_mainloop_signal(d->loop, 0);
                     },
                     &defaults),
                 "cannot read the PulseAudio server's defaults");
    if (defaults.sink.empty()) throw PulseError("the PulseAudio server has no default sink");
    struct SinkQuery {
      pa_threaded_mainloop* loop;
      std::optional<std::uint32_t> index;
      std::string monitor;
    } sink{impl_->loop, std::nullopt, {}};
    impl_->await(pa_context_get_sink_info_by_name(
                     impl_->context, defaults.sink.c_str(),
                     [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                       auto* q = static_cast<SinkQuery*>(userdata);
                       if (!eol && info) {
                         q->index = info->index;
                         if (info->monitor_source_name) q->monitor = info->monitor_source_name;
                       }
                       if (eol) pa_threaded_mainloop_signal(q->loop, 0);
                     },
                     &sink),
                 "cannot read the default PulseAudio sink");
    if (!sink.index || sink.monitor.empty()) {
      throw PulseError("the default PulseAudio sink " + defaults.sink + " has no monitor");
    }
    sinkIndex_ = *sink.index;
    monitorSource_ = sink.monitor;

    const pa_sample_spec spec = sampleSpec();
    monitor_ = pa_stream_new(impl_->context, "System audio", &spec, nullptr);
    if (!monitor_)
      throw PulseError("cannot make a PulseAudio record stream: " + impl_->errorText());
    pa_stream_set_state_callback(monitor_, onMonitorState, this);
    pa_stream_set_read_callback(monitor_, onMonitorRead, this);
    const pa_buffer_attr attr = bufferAttributes();
    if (pa_stream_connect_record(monitor_, monitorSource_.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      throw PulseError("cannot record " + monitorSource_ + ": " + impl_->errorText());
    }
    while (true) {
      const pa_stream_state_t state = pa_stream_get_state(monitor_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        throw PulseError("cannot record " + monitorSource_ + ": " + impl_->errorText());
      }
      pa_threaded_mainloop_wait(impl_->loop);
    }
    monitorReady_ = true;
  }

  // REQUIRES: the loop's lock held.
  void followSinkInputs() {
    pa_context_set_subscribe_callback(
        impl_->context,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
          if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if (pa_operation* op =
                    static_cast<PulseSystemAudioCapture*>(userdata)->listSinkInputs()) {
              pa_operation_unref(op);
            }
          }
        },
        this);
    impl_->await(pa_context_subscribe(
                     impl_->context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                     [](pa_context*, int, void* userdata) {
                       auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
                       pa_threaded_mainloop_signal(self->impl_->loop, 0);
                     },
                     this),
                 "cannot subscribe to PulseAudio sink inputs");
    impl_->await(listSinkInputs(), "cannot list the PulseAudio sink inputs");
  }

  // Asks for the sink inputs and follows the chosen ones when the answer is complete.
  // REQUIRES: the loop's lock held.
  pa_operation* listSinkInputs() {
    struct Listing {
      PulseSystemAudioCapture* self;
      std::map<std::uint32_t, std::int32_t> inputs;  // index -> process id
    };
    auto* listing = new Listing{this, {}};
    pa_operation* op = pa_context_get_sink_input_info_list(
        impl_->context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* l = static_cast<Listing*>(userdata);
          if (!eol) {
            if (info && info->sink == l->self->sinkIndex_) {
              l->inputs[info->index] = processIdOf(info->proplist);
            }
            return;
          }
          if (eol > 0) l->self->followChosen(l->inputs);
          pa_threaded_mainloop_signal(l->self->impl_->loop, 0);
          delete l;
        },
        listing);
    if (!op) delete listing;
    return op;
  }

  bool chosen(std::int32_t processId) const {
    if (processId == ownProcessId_) return false;
    const auto& ids = filter_.processIds;
    const bool named = std::find(ids.begin(), ids.end(), processId) != ids.end();
    return filter_.kind == SystemAudioFilter::Kind::onlyProcesses ? named : !named;
  }

  // REQUIRES: the loop's lock held.
  void followChosen(const std::map<std::uint32_t, std::int32_t>& sinkInputs) {
    if (!monitor_) return;  // closed meanwhile
    for (auto it = inputs_.begin(); it != inputs_.end();) {
      auto found = sinkInputs.find(it->first);
      if (found == sinkInputs.end() || !chosen(found->second)) {
        closeInput(*it->second);
        it = inputs_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [index, processId] : sinkInputs) {
      if (!chosen(processId) || inputs_.count(index)) continue;
      auto input = std::make_unique<Input>();
      input->owner = this;
      input->index = index;
      const pa_sample_spec spec = sampleSpec();
      const std::string name = "System audio of stream " + std::to_string(index);
      input->stream = pa_stream_new(impl_->context, name.c_str(), &spec, nullptr);
      if (!input->stream) continue;
      if (pa_stream_set_monitor_stream(input->stream, index) < 0) {
        pa_stream_unref(input->stream);
        continue;
      }
      pa_stream_set_read_callback(input->stream, onInputRead, input.get());
      const pa_buffer_attr attr = bufferAttributes();
      if (pa_stream_connect_record(
              input->stream, monitorSource_.c_str(), &attr,
              static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        pa_stream_unref(input->stream);
        continue;
      }
      inputs_[index] = std::move(input);
    }
  }

  // REQUIRES: the loop's lock held.
  static void closeInput(Input& input) {
    pa_stream_set_read_callback(input.stream, nullptr, nullptr);
    pa_stream_disconnect(input.stream);
    pa_stream_unref(input.stream);
    input.stream = nullptr;
  }

  // REQUIRES: the loop's lock held.
  void closeStreams() {
    if (filter_.kind != SystemAudioFilter::Kind::everything) {
      pa_context_set_subscribe_callback(impl_->context, nullptr, nullptr);
    }
    for (auto& [index, input] : inputs_) closeInput(*input);
    inputs_.clear();
    if (monitor_) {
      pa_stream_set_state_callback(monitor_, nullptr, nullptr);
      pa_stream_set_read_callback(monitor_, nullptr, nullptr);
      pa_stream_disconnect(monitor_);
      pa_stream_unref(monitor_);
      monitor_ = nullptr;
    }
    if (idleFlush_) {
      pa_threaded_mainloop_get_api(impl_->loop)->time_free(idleFlush_);
      idleFlush_ = nullptr;
    }
    pending_.clear();
    monitorReady_ = false;
  }

  // Reads what a stream has ready, a hole as silence, appended to `out`.
  template <class Samples>
  static void drain(pa_stream* stream, Samples& out) {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      const std::size_t samples = bytes / sizeof(float);
      if (data) {
        const auto* f = static_cast<const float*>(data);
        out.insert(out.end(), f, f + samples);
      } else {
        out.insert(out.end(), samples, 0.0f);
      }
      pa_stream_drop(stream);
    }
  }

  static void onInputRead(pa_stream* stream, std::size_t, void* userdata) {
    drain(stream, static_cast<Input*>(userdata)->backlog);
  }

  static void onMonitorState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->monitorReady_ && !PA_STREAM_IS_GOOD(state)) {
      self->reportStop("the system audio stream of " + self->monitorSource_ + " ended");
    }
    pa_threaded_mainloop_signal(self->impl_->loop, 0);
  }

  static void onMonitorRead(pa_stream* stream, std::size_t, void* userdata) {
    static_cast<PulseSystemAudioCapture*>(userdata)->readMonitor(stream);
  }

  // REQUIRES: the loop's lock held (the event thread).
  void readMonitor(pa_stream* stream) {
    const std::size_t before = pending_.size();
    drain(stream, pending_);
    const std::size_t whole = pending_.size() / kChannelCount * kChannelCount;
    pending_.resize(whole);
    const std::int64_t frames = std::int64_t((whole - before) / kChannelCount);
    if (frames <= 0) return;
    if (filter_.kind != SystemAudioFilter::Kind::everything) {
      mixInto(pending_.data() + before, whole - before);
    }
    if (!firstFrame_) {
      // The first frame was heard `frames` plus the stream's latency before now.
      pa_usec_t latency = 0;
      int negative = 0;
      std::int64_t latencyNs = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative) {
        latencyNs = std::int64_t(std::min<pa_usec_t>(latency, 1'000'000)) * 1000;
      }
      const std::int64_t startNs = monotonicNs() - latencyNs - frames * 1'000'000'000 / kSampleRate;
      firstFrame_ = startNs * kSampleRate / 1'000'000'000;
    }
    if (before == 0) armIdleFlush();
    if (std::int64_t(pending_.size() / kChannelCount) >= kMonitorDeliveryFrames) deliverPending();
  }

  // Hands on the gathered sound as one buffer.
  // REQUIRES: the loop's lock held.
  void deliverPending() {
    if (pending_.empty() || !firstFrame_) return;
    std::vector<float> samples;
    samples.reserve(std::size_t(kMonitorDeliveryFrames * 2) * kChannelCount);
    samples.swap(pending_);
    const std::int64_t frames = std::int64_t(samples.size() / kChannelCount);
    const MediaTime pts(*firstFrame_ + framesDelivered_, kSampleRate);
    framesDelivered_ += frames;
    auto buffer = SampleBuffer::audio(std::move(samples), kChannelCount, kSampleRate, pts);
    queue_->async([handlers = handlers_, buffer = std::move(buffer)] {
      BufferHandler handler;
      {
        std::lock_guard lock(handlers->mutex);
        handler = handlers->buffer;
      }
      if (handler) handler(buffer);
    });
  }

  // The buffer being gathered goes out after kMonitorIdleFlushUsec even when the sink stops feeding
  // it (a suspended sink's monitor falls silent): set once per buffer, when its first sound
  // arrives.
  // REQUIRES: the loop's lock held.
  void armIdleFlush() {
    const pa_usec_t when = pa_rtclock_now() + kMonitorIdleFlushUsec;
    if (idleFlush_) {
      pa_context_rttime_restart(impl_->context, idleFlush_, when);
      return;
    }
    idleFlush_ = pa_context_rttime_new(
        impl_->context, when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          auto* self = static_cast<PulseSystemAudioCapture*>(userdata);
          if (self->monitor_) self->deliverPending();
        },
        this);
  }

  // Replaces the monitor's sound by the sum of the chosen streams over the same frames.
  void mixInto(float* samples, std::size_t count) {
    std::fill(samples, samples + count, 0.0f);
    for (auto& [index, input] : inputs_) {
      auto& backlog = input->backlog;
      const std::size_t n = std::min(count, backlog.size());
      for (std::size_t i = 0; i < n; ++i) samples[i] += backlog[i];
      backlog.erase(backlog.begin(), backlog.begin() + std::ptrdiff_t(n));
      const std::size_t limit = kMaxBacklogFrames * kChannelCount;
      if (backlog.size() > limit) {
        const std::size_t excess = backlog.size() - limit;
        backlog.erase(backlog.begin(), backlog.begin() + std::ptrdiff_t(excess));
        dropped_ += std::int64_t(excess / kChannelCount);
      }
    }
  }

  void reportStop(const std::string& reason) {
    if (handlers_->stopReported.exchange(true)) return;
    auto error = std::make_exception_ptr(PulseError(reason));
    queue_->async([handlers = handlers_, error] {
      StopHandler handler;
      {
        std::lock_guard lock(handlers->mutex);
        handler = handlers->stop;
      }
      if (handler) handler(error);
    });
  }

  const SystemAudioFilter filter_;
  const std::shared_ptr<concurrency::SerialQueue> queue_;
  const std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  const std::int32_t ownProcessId_ = std::int32_t(getpid());
  std::atomic<std::int64_t> dropped_ = 0;

  std::mutex controlMutex_;
  std::shared_ptr<PulseConnection> pulse_;  // guarded by controlMutex_
  concurrency::Observation lostObservation_;
  PulseConnection::Impl* impl_ = nullptr;

  // Guarded by the loop's lock.
  std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
  std::string monitorSource_;
  pa_stream* monitor_ = nullptr;
  bool monitorReady_ = false;
  std::map<std::uint32_t, std::unique_ptr<Input>> inputs_;
  std::optional<std::int64_t> firstFrame_;  // on the host clock, in frames
  std::int64_t framesDelivered_ = 0;
  std::vector<float> pending_;  // interleaved, gathered for the next buffer
  pa_time_event* idleFlush_ = nullptr;
};

}  // namespace

std::unique_ptr<SystemAudioCapture> SystemAudioCapture::make(
    SystemAudioFilter filter, std::shared_ptr<concurrency::SerialQueue> queue) {
  return std::make_unique<PulseSystemAudioCapture>(std::move(filter), std::move(queue));
}

}  // namespace platform::audio
