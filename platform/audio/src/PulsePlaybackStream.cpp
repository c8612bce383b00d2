/*
 * Plays interleaved float samples through the server's default sink, with the caller pushing the
 * data. open() returns a stream that is ready but corked, so the caller can queue audio with
 * write() and start it with setCorked(false). Writing never waits for room: canTake() tells
 * whether a block fits, and write() refuses one that does not. All calls on the server stream are
 * made under the connection's loop lock, and the shared connection is held so that the loop
 * outlives the stream.
 */
#include <platform/audio/PulsePlaybackStream.h>

#include <chrono>
#include <thread>

#include "PulseConnectionImpl.h"

namespace platform::audio {

namespace {

void onStreamState(pa_stream*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<PulsePlaybackStream::State*>(userdata)->impl->loop, 0);
}

}  // namespace

PulsePlaybackStream::PulsePlaybackStream(std::shared_ptr<PulseConnection> connection,
                                         std::unique_ptr<State> state, int sampleRate,
                                         int channelCount)
    : connection_(std::move(connection)),
      state_(std::move(state)),
      sampleRate_(sampleRate),
      channelCount_(channelCount) {}

// The callback is cleared first, since disconnecting changes the stream's state and `state_` is
// about to go. The members are destroyed after this body, so the loop is still there to lock and
// unlock.
PulsePlaybackStream::~PulsePlaybackStream() {
  if (!state_->stream) return;
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
  pa_stream_disconnect(state_->stream);
  pa_stream_unref(state_->stream);
}

std::unique_ptr<PulsePlaybackStream> PulsePlaybackStream::open(
    std::shared_ptr<PulseConnection> connection, int sampleRate, int channelCount) {
  // These limits also keep the narrowing casts into the sample spec below lossless.
  if (sampleRate <= 0 || sampleRate > 384'000 || channelCount <= 0 ||
      channelCount > static_cast<int>(PA_CHANNELS_MAX)) {
    throw PulseError("cannot play audio of " + std::to_string(sampleRate) + " Hz and " +
                     std::to_string(channelCount) + " channels");
  }
  auto* impl = connection->impl_.get();
  impl->requireConnected();
  auto state = std::make_unique<State>();
  state->impl = impl;
  PulseConnection::Impl::Locked lock(impl->loop);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate),
                            static_cast<std::uint8_t>(channelCount)};
  pa_channel_map map;
  // The extending form also covers channel counts the default layout has no map for, by making the
  // additional channels auxiliary ones.
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  state->stream = pa_stream_new(impl->context, "playback", &spec, &map);
  if (!state->stream) throw PulseError("cannot make a PulseAudio playback stream");
  // State has no destructor that releases the stream, so each failure after its creation has to go
  // through here. It always throws.
  auto fail = [&](const std::string& what) {
    pa_stream_set_state_callback(state->stream, nullptr, nullptr);
    pa_stream_disconnect(state->stream);
    pa_stream_unref(state->stream);
    state->stream = nullptr;
    throw PulseError(what + ": " + impl->errorText());
  };
  pa_stream_set_state_callback(state->stream, onStreamState, state.get());
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server; only the target length is chosen here. Half a
  // second of 48000 Hz stereo floats is 24000 frames of 8 bytes, or 192000 bytes.
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(500'000, &spec));
  if (pa_stream_connect_playback(state->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    fail("cannot play through the default PulseAudio sink");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (pa_stream_get_state(state->stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(state->stream))) {
      fail("cannot play through the default PulseAudio sink");
    }
    if (std::chrono::steady_clock::now() >= deadline) fail("the playback stream did not start");
    // The event thread needs the lock to advance the stream's state, so it is released for each
    // nap. Polling this way keeps the three-second limit without a timer.
    pa_threaded_mainloop_unlock(impl->loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(impl->loop);
  }
  // Moving the unique_ptr leaves the State object where it is, so the pointer given to the state
  // callback stays valid.
  return std::unique_ptr<PulsePlaybackStream>(
      new PulsePlaybackStream(std::move(connection), std::move(state), sampleRate, channelCount));
}

// `samples` counts floats across all channels, not frames: 0.1 s of 48000 Hz stereo is 9600
// samples, or 38400 bytes.
bool PulsePlaybackStream::canTake(std::size_t samples) const {
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return false;
  const size_t room = pa_stream_writable_size(state_->stream);
  // libpulse reports an error as the largest size_t, which would otherwise pass for plenty of
  // room.
  return room != static_cast<size_t>(-1) && room >= samples * sizeof(float);
}

// Takes the whole block or nothing. The room is measured again because the lock is not held
// between canTake() and this call.
bool PulsePlaybackStream::write(const std::vector<float>& samples) {
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return false;
  const size_t bytes = samples.size() * sizeof(float);
  const size_t room = pa_stream_writable_size(state_->stream);
  if (room == static_cast<size_t>(-1) || room < bytes) return false;
  // With no free callback libpulse copies the data, so the caller may reuse `samples` at once.
  return pa_stream_write(state_->stream, samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

void PulsePlaybackStream::flush() {
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  // Unreferencing the operation does not cancel it; the call returns without waiting for the
  // server to act.
  if (auto* op = pa_stream_flush(state_->stream, nullptr, nullptr)) pa_operation_unref(op);
}

void PulsePlaybackStream::setCorked(bool corked) {
  PulseConnection::Impl::Locked lock(state_->impl->loop);
  if (auto* op = pa_stream_cork(state_->stream, corked ? 1 : 0, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

}  // namespace platform::audio
