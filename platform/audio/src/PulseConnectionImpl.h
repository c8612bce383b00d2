// PulseConnection::Impl: the event loop and context of one server connection, shared by the
// connection's requests and the capture streams made on it.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <platform/audio/PulseConnection.h>
#include <platform/audio/PulsePlaybackStream.h>

namespace platform::audio {

struct PulseConnection::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  concurrency::Signal<> changed;
  concurrency::Signal<> connectionLost;  // sent once, on the event thread
  std::atomic<bool> lost{false};
  bool subscribed = false;  // guarded by the loop's lock

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  std::string errorText() const { return pa_strerror(pa_context_errno(context)); }

  // Holds the loop's lock for a scope.
  struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Waits for `op` to finish. REQUIRES: the loop's lock held.
  void await(pa_operation* op, const char* what) {
    if (!op) throw PulseError(std::string(what) + ": " + errorText());
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_context_get_state(context) != PA_CONTEXT_READY) break;
      pa_threaded_mainloop_wait(loop);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done) throw PulseError(std::string(what) + ": the server connection was lost");
  }

  void requireConnected() const {
    if (lost) throw PulseError("the PulseAudio server connection was lost");
  }
};

// A playback stream's connection and server stream (shared by the files that make and drain it).
struct PulsePlaybackStream::State {
  PulseConnection::Impl* impl = nullptr;
  pa_stream* stream = nullptr;
};

// The process id a client or stream names in its properties; 0 when it names none.
inline std::int32_t processIdOf(const pa_proplist* properties) {
  const char* text =
      properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > INT32_MAX) return 0;
  return std::int32_t(value);
}

}  // namespace platform::audio
