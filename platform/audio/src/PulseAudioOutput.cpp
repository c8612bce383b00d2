#include <platform/audio/PulseAudioOutput.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <platform/audio/HostClock.h>

#include "PulseConnectionImpl.h"

namespace platform::audio {

namespace {

constexpr size_t kFrameBytes = sizeof(float) * AudioOutput::kChannelCount;
// The most frames one render call gets; a larger request is served in several calls.
constexpr int64_t kScratchFrames = 8192;

// The server's default sink, empty when it cannot be read. REQUIRES: the loop's lock held.
std::string defaultSinkName(PulseConnection::Impl& impl) {
  struct Answer {
    pa_threaded_mainloop* loop;
    std::string name;
  } answer{impl.loop, {}};
  const auto onInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<Answer*>(userdata);
    if (info && info->default_sink_name) out->name = info->default_sink_name;
    pa_threaded_mainloop_signal(out->loop, 0);
  };
  try {
    impl.await(pa_context_get_server_info(impl.context, onInfo, &answer),
               "cannot read the default sink");
  } catch (const PulseError&) {
    return {};
  }
  return answer.name;
}

}  // namespace

struct PulseAudioOutput::Stream {
  PulseAudioOutput* owner = nullptr;
  PulseConnection::Impl* impl = nullptr;
  pa_stream* stream = nullptr;
  std::vector<float> left = std::vector<float>(kScratchFrames);
  std::vector<float> right = std::vector<float>(kScratchFrames);
  bool ready = false;   // guarded by the loop's lock
  std::string movedTo;  // guarded by the loop's lock

  static void onState(pa_stream* s, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) self->ready = true;
    // A stream that dies after it was ready (the server went away) is a device change.
    if (self->ready && !PA_STREAM_IS_GOOD(state)) self->owner->notifyConfigurationChange();
    pa_threaded_mainloop_signal(self->impl->loop, 0);
  }

  static void onMoved(pa_stream* s, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    if (const char* name = pa_stream_get_device_name(s)) self->movedTo = name;
    self->owner->notifyConfigurationChange();
  }

  static void onSuspended(pa_stream* s, void* userdata) {
    if (pa_stream_is_suspended(s) == 1)
      static_cast<Stream*>(userdata)->owner->notifyConfigurationChange();
  }

  // REQUIRES: the loop's lock held (libpulse calls it so).
  static void onWrite(pa_stream* s, size_t requestBytes, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    const uint64_t requestTicks = HostClock::nowTicks();
    int64_t done = 0;
    while (requestBytes >= kFrameBytes) {
      void* data = nullptr;
      size_t bytes = requestBytes;
      if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data || bytes < kFrameBytes) return;
      const auto frames = static_cast<int64_t>(
          std::min({bytes / kFrameBytes, requestBytes / kFrameBytes, size_t(kScratchFrames)}));
      const uint64_t ticks =
          requestTicks + static_cast<uint64_t>(done) * 1'000'000'000u / AudioOutput::kSampleRate;
      self->owner->renderCycle(self->left.data(), self->right.data(), frames, ticks);
      auto* out = static_cast<float*>(data);
      for (int64_t i = 0; i < frames; ++i) {
        out[2 * i] = self->left[i];
        out[2 * i + 1] = self->right[i];
      }
      if (pa_stream_write(s, data, size_t(frames) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
          0) {
        return;
      }
      requestBytes -= size_t(frames) * kFrameBytes;
      done += frames;
    }
  }

  // REQUIRES: the loop's lock held.
  void close() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
};

PulseAudioOutput::PulseAudioOutput(std::string applicationName)
    : applicationName_(std::move(applicationName)) {}

PulseAudioOutput::~PulseAudioOutput() { stop(); }

void PulseAudioOutput::start() {
  if (stream_) return;
  try {
    if (!connection_ || !connection_->isConnected()) {
      connection_.reset();
      connection_ = PulseConnection::connect(applicationName_, std::chrono::milliseconds(2000));
    }
    if (deviceName_.empty()) {
      open(nullptr);
    } else {
      try {
        open(deviceName_.c_str());
      } catch (const PulseError&) {
        // The sink it was moved to is gone: the default sink then.
        deviceName_.clear();
        open(nullptr);
      }
    }
  } catch (const PulseError& error) {
    throw AudioOutputError(error.what());
  }
}

void PulseAudioOutput::open(const char* device) {
  auto& impl = connection_->impl();
  impl.requireConnected();
  auto stream = std::make_unique<Stream>();
  stream->owner = this;
  stream->impl = &impl;
  PulseConnection::Impl::Locked lock(impl.loop);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(kSampleRate),
                            std::uint8_t(kChannelCount)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  stream->stream = pa_stream_new(impl.context, "playback", &spec, &map);
  if (!stream->stream) throw PulseError("cannot make a PulseAudio playback stream");
  auto fail = [&](const std::string& what) {
    stream->close();
    throw PulseError(what + ": " + impl.errorText());
  };
  pa_stream_set_state_callback(stream->stream, &Stream::onState, stream.get());
  pa_stream_set_write_callback(stream->stream, &Stream::onWrite, stream.get());
  pa_stream_set_moved_callback(stream->stream, &Stream::onMoved, stream.get());
  pa_stream_set_suspended_callback(stream->stream, &Stream::onSuspended, stream.get());
  pa_buffer_attr attr;
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(pa_usec_t(kTargetLatencySeconds * 1'000'000), &spec));
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(stream->stream, device, &attr, flags, nullptr, nullptr) < 0) {
    fail("cannot play through the PulseAudio sink");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (pa_stream_get_state(stream->stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream->stream))) {
      fail("cannot play through the PulseAudio sink");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stream->close();
      throw PulseError("the PulseAudio playback stream did not start");
    }
    pa_threaded_mainloop_unlock(impl.loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pa_threaded_mainloop_lock(impl.loop);
  }
  // The stream's latency: the buffer the server keeps, and the latency the sink is configured
  // for (its own property, as a device's latency is, rather than a live reading of a sink that
  // may still be settling from its idle latency).
  double seconds = 0;
  if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream->stream)) {
    seconds = double(pa_bytes_to_usec(actual->tlength, &spec)) / 1e6;
  }
  struct SinkLatency {
    pa_threaded_mainloop* loop;
    pa_usec_t configured = 0;
  } sink{impl.loop};
  const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* out = static_cast<SinkLatency*>(userdata);
    if (eol == 0 && info) out->configured = info->configured_latency;
    pa_threaded_mainloop_signal(out->loop, 0);
  };
  const uint32_t sinkIndex = pa_stream_get_device_index(stream->stream);
  if (sinkIndex != PA_INVALID_INDEX) {
    try {
      impl.await(pa_context_get_sink_info_by_index(impl.context, sinkIndex, onSink, &sink),
                 "cannot read the sink's latency");
    } catch (const PulseError&) {
      sink.configured = 0;  // the buffer alone then
    }
  }
  seconds += double(sink.configured) / 1e6;
  latencySeconds_ = seconds;
  stream_ = std::move(stream);
}

void PulseAudioOutput::stop() {
  if (!stream_) return;
  {
    auto& impl = *stream_->impl;
    PulseConnection::Impl::Locked lock(impl.loop);
    // A stream the server moved to the new default sink follows the default from now on; one
    // the user moved elsewhere stays where it was put.
    if (!stream_->movedTo.empty()) {
      deviceName_ = defaultSinkName(impl) == stream_->movedTo ? "" : stream_->movedTo;
    }
    stream_->close();
  }
  stream_.reset();
}

}  // namespace platform::audio
