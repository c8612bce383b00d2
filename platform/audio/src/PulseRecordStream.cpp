#include <platform/audio/PulseRecordStream.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "PulseConnectionImpl.h"

namespace platform::audio {

namespace {

double uptimeSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Fragments whose stamp lies this close to the end of the last one follow it without a gap:
// the latency reading jitters by a few milliseconds from one fragment to the next.
constexpr double kContiguityTolerance = 0.030;
// Fragments of 40 ms: the recorder's threads wake 25 times a second for them, and a source that
// can deliver in blocks (an ALSA source under timer scheduling) is asked for blocks this long.
constexpr pa_usec_t kFragmentUsec = 40'000;
// What the server's latency figure may add to the audio waiting in the stream: the largest
// latency the source has reported, and a little.
constexpr double kSourceLatencyAllowance = 0.050;
// A partial fragment goes out once the source has delivered nothing for this long.
constexpr pa_usec_t kIdleFlushUsec = 40'000;

}  // namespace

struct PulseRecordStream::State {
  PulseConnection::Impl* impl = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* idleTimer = nullptr;  // guarded by the loop's lock
  FragmentHandler onFragment;
  int sampleRate = 0;
  int channelCount = 0;
  double nextUptime = -1;  // the end of the last fragment; event thread only
  bool stopped = false;    // guarded by the loop's lock
  // The fragment being gathered: the server hands on pieces of a few milliseconds.
  std::vector<float> pending;  // event thread only
  double pendingUptime = 0;
  // Audio read before the server had any timing information: dated once it has.
  std::vector<float> undated;  // event thread only
  // The largest latency of the source itself seen so far (seconds).
  double sourceLatency = 0;  // event thread only

  size_t fragmentSamples() const {
    return static_cast<size_t>(sampleRate) * kFragmentUsec / 1'000'000 *
           static_cast<size_t>(channelCount);
  }
  double secondsOf(size_t samples) const {
    return static_cast<double>(samples / static_cast<size_t>(channelCount)) / sampleRate;
  }

  void flush() {
    if (pending.empty()) return;
    Fragment fragment;
    fragment.channelCount = channelCount;
    fragment.sampleRate = sampleRate;
    fragment.captureUptime = pendingUptime;
    fragment.samples = std::move(pending);
    pending.clear();
    pending.reserve(fragmentSamples());
    if (!stopped && onFragment) onFragment(std::move(fragment));
  }

  // Appends audio captured from `at` on, in fragments of at most the fragment length.
  void gather(const float* samples, size_t count, double at) {
    if (nextUptime >= 0 && at < nextUptime + kContiguityTolerance) at = nextUptime;
    // A gap ends the fragment being gathered, so that the gap shows in the times.
    if (!pending.empty() && at != nextUptime) flush();
    nextUptime = at + secondsOf(count);
    while (count > 0) {
      if (pending.empty()) pendingUptime = at;
      const size_t take = std::min(count, fragmentSamples() - pending.size());
      const size_t first = pending.size();
      pending.resize(first + take, 0.0f);
      // A hole in the stream (no data) is delivered as silence of its length.
      if (samples) {
        std::memcpy(pending.data() + first, samples, take * sizeof(float));
        samples += take;
      }
      count -= take;
      at += secondsOf(take);
      if (pending.size() >= fragmentSamples()) flush();
    }
  }

  // The server's latency for the audio about to be read (seconds; negative when the stream
  // holds audio the server dates after now), or nothing before its first timing information.
  std::optional<double> latency() {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) != 0) return std::nullopt;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
      sourceLatency = std::max(sourceLatency, static_cast<double>(timing->source_usec) / 1e6);
    }
    return (negative ? -1.0 : 1.0) * static_cast<double>(usec) / 1e6;
  }

  void read() {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      const size_t frameBytes = sizeof(float) * static_cast<size_t>(channelCount);
      const size_t count = bytes / frameBytes * static_cast<size_t>(channelCount);
      // What waits to be read was captured at least its own length ago, never later; the
      // server's latency adds what the source holds. After a stall the server's figure can lag
      // behind by the whole stall, which would hide the gap: it never counts for more than the
      // buffered audio and the source's own latency.
      const double now = uptimeSeconds();
      const double buffered = static_cast<double>(pa_stream_readable_size(stream)) /
                              static_cast<double>(frameBytes) / sampleRate;
      const std::optional<double> reported = latency();
      if (!reported && count > 0) {
        const size_t first = undated.size();
        undated.resize(first + count, 0.0f);
        if (data) std::memcpy(undated.data() + first, data, count * sizeof(float));
      } else if (count > 0) {
        const double seconds =
            std::clamp(*reported, buffered, buffered + sourceLatency + kSourceLatencyAllowance);
        const double at = now - seconds;
        if (!undated.empty()) dateUndated(at);
        gather(static_cast<const float*>(data), count, at);
      }
      pa_stream_drop(stream);
    }
    armIdleTimer();
  }

  // The audio read before the first timing information ends where the first dated audio begins.
  void dateUndated(double end) {
    std::vector<float> samples = std::move(undated);
    undated.clear();
    const double at = end - secondsOf(samples.size());
    gather(samples.data(), samples.size(), nextUptime >= 0 ? std::max(at, nextUptime) : at);
  }

  // The source has delivered nothing for a while: what was gathered goes out now, so that no
  // fragment waits through a stall and the first one after it starts after the gap.
  void idle() {
    if (!undated.empty()) dateUndated(uptimeSeconds());
    flush();
  }

  void armIdleTimer() {
    if (stopped || !stream) return;
    const pa_usec_t when = pa_rtclock_now() + kIdleFlushUsec;
    if (idleTimer) {
      pa_context_rttime_restart(impl->context, idleTimer, when);
      return;
    }
    idleTimer = pa_context_rttime_new(
        impl->context, when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          auto* self = static_cast<State*>(userdata);
          if (!self->stopped) self->idle();
        },
        this);
  }

  void freeIdleTimer() {
    if (!idleTimer) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(impl->loop);
    api->time_free(idleTimer);
    idleTimer = nullptr;
  }
};

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection,
                                     std::unique_ptr<State> state, int sampleRate, int channelCount)
    : connection_(std::move(connection)),
      state_(std::move(state)),
      sampleRate_(sampleRate),
      channelCount_(channelCount) {}

PulseRecordStream::~PulseRecordStream() { stop(); }

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& sourceName,
    FragmentHandler onFragment, CancellationProbe isCancelled, std::chrono::milliseconds timeout) {
  auto source = connection->source(sourceName);
  if (!source) throw PulseError("no PulseAudio source named " + sourceName);
  if (source->sampleRate <= 0 || source->channelCount <= 0 ||
      source->channelCount > static_cast<int>(PA_CHANNELS_MAX)) {
    throw PulseError("the PulseAudio source " + sourceName + " has no usable sample format");
  }
  auto* impl = connection->impl_.get();
  impl->requireConnected();
  auto state = std::make_unique<State>();
  state->impl = impl;
  state->onFragment = std::move(onFragment);
  state->sampleRate = source->sampleRate;
  state->channelCount = source->channelCount;

  PulseConnection::Impl::Locked lock(impl->loop);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(source->sampleRate),
                            static_cast<std::uint8_t>(source->channelCount)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  state->stream = pa_stream_new(impl->context, "record", &spec, &map);
  if (!state->stream)
    throw PulseError("cannot make a PulseAudio record stream: " + impl->errorText());
  auto fail = [&](const std::string& what) {
    state->stopped = true;
    state->freeIdleTimer();
    pa_stream_set_state_callback(state->stream, nullptr, nullptr);
    pa_stream_set_read_callback(state->stream, nullptr, nullptr);
    pa_stream_disconnect(state->stream);
    pa_stream_unref(state->stream);
    state->stream = nullptr;
    throw PulseError(what);
  };
  pa_stream_set_state_callback(
      state->stream,
      [](pa_stream*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<State*>(userdata)->impl->loop, 0);
      },
      state.get());
  pa_stream_set_read_callback(
      state->stream,
      [](pa_stream*, size_t, void* userdata) { static_cast<State*>(userdata)->read(); },
      state.get());
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                     PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(state->stream, sourceName.c_str(), &attr, flags) < 0) {
    fail("cannot record from the PulseAudio source " + sourceName + ": " + impl->errorText());
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto streamState = pa_stream_get_state(state->stream);
    if (streamState == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(streamState)) {
      fail("cannot record from the PulseAudio source " + sourceName + ": " + impl->errorText());
    }
    if (isCancelled && isCancelled()) {
      try {
        fail("cancelled");
      } catch (const PulseError&) {
      }
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      fail("the PulseAudio record stream of " + sourceName + " did not start");
    }
    pa_threaded_mainloop_unlock(impl->loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(impl->loop);
  }
  const int rate = state->sampleRate, channels = state->channelCount;
  return std::unique_ptr<PulseRecordStream>(
      new PulseRecordStream(std::move(connection), std::move(state), rate, channels));
}

void PulseRecordStream::stop() {
  if (!state_ || !state_->stream) return;
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  state_->stopped = true;
  state_->freeIdleTimer();
  pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
  pa_stream_set_read_callback(state_->stream, nullptr, nullptr);
  pa_stream_disconnect(state_->stream);
  pa_stream_unref(state_->stream);
  state_->stream = nullptr;
}

}  // namespace platform::audio
