// The end of a playback: the server plays out what the stream holds and tells when it is done.
#include <platform/audio/PulsePlaybackStream.h>

#include <chrono>
#include <thread>

#include "PulseConnectionImpl.h"

namespace platform::audio {

namespace {

// It lives on drain's stack while the pending operation holds a pointer to it, so the operation
// must be finished or cancelled before drain returns.
struct Drained {
  pa_threaded_mainloop* loop = nullptr;
  bool done = false;
  bool success = false;
};

void onDrained(pa_stream*, int success, void* userdata) {
  auto* drained = static_cast<Drained*>(userdata);
  drained->done = true;
  drained->success = success != 0;
  pa_threaded_mainloop_signal(drained->loop, 0);
}

}  // namespace

bool PulsePlaybackStream::drain(const std::function<bool()>& isCancelled) {
  auto* impl = state_->impl;
  PulseConnection::Impl::Locked lock(impl->loop);
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return false;
  // A corked stream plays nothing, so its drain would not complete; the uncork request therefore
  // goes out first.
  if (auto* op = pa_stream_cork(state_->stream, 0, nullptr, nullptr)) pa_operation_unref(op);
  Drained drained{impl->loop};
  pa_operation* op = pa_stream_drain(state_->stream, onDrained, &drained);
  if (!op) return false;
  bool cancelled = false;
  while (!drained.done && pa_stream_get_state(state_->stream) == PA_STREAM_READY &&
         pa_context_get_state(impl->context) == PA_CONTEXT_READY) {
    // The event thread needs this lock to run onDrained, so it is released while sleeping, and
    // isCancelled is called without it.
    pa_threaded_mainloop_unlock(impl->loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled = isCancelled && isCancelled();
    pa_threaded_mainloop_lock(impl->loop);
    if (cancelled) break;
  }
  // Cancelling under the lock keeps onDrained from writing to the local after it is gone.
  if (!drained.done) pa_operation_cancel(op);
  if (cancelled) {
    // Drops the sound still queued, which would otherwise play on after the cancellation.
    if (auto* flush = pa_stream_flush(state_->stream, nullptr, nullptr)) pa_operation_unref(flush);
  }
  pa_operation_unref(op);
  return drained.done && drained.success;
}

}  // namespace platform::audio
