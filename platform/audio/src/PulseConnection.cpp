/*
 * Connects to the PulseAudio server and answers questions about its sources, clients and defaults
 * as plain blocking calls over libpulse's asynchronous API. Each request takes the loop's lock,
 * starts an operation and sleeps in Impl::await() while callbacks on the event thread fill a query
 * object on the caller's stack and signal the loop. Loss of the connection wakes the same waits,
 * which then throw. These blocking calls must not be made on the event thread, where the loop's
 * lock may not be taken.
 */
#include <platform/audio/PulseConnection.h>

#include <pulse/pulseaudio.h>

#include <chrono>

#include "PulseConnectionImpl.h"

namespace platform::audio {

namespace {

struct SourceQuery {
  PulseConnection::Impl* impl;
  std::vector<PulseSource> sources;
};

// Called once per source and then once more with a nonzero `eol`, which is what wakes the waiting
// caller. The strings in `info` last only for the call, so they are copied.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol) {
    pa_threaded_mainloop_signal(query->impl->loop, 0);
    return;
  }
  if (!info) return;
  PulseSource s;
  s.index = info->index;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : s.name;
  s.driver = info->driver ? info->driver : "";
  // Left unset for a source that is not the monitor of a sink.
  if (info->monitor_of_sink != PA_INVALID_INDEX) s.monitorOfSink = info->monitor_of_sink;
  s.suspended = info->state == PA_SOURCE_SUSPENDED;
  s.running = info->state == PA_SOURCE_RUNNING;
  s.muted = info->mute != 0;
  // The channels' average on PulseAudio's own volume scale, where PA_VOLUME_NORM is 1.0: an
  // average of half that gives 0.5, and an amplified source goes above 1.
  s.volume = static_cast<float>(static_cast<double>(pa_cvolume_avg(&info->volume)) /
                                static_cast<double>(PA_VOLUME_NORM));
  s.sampleRate = static_cast<int>(info->sample_spec.rate);
  s.channelCount = info->sample_spec.channels;
  query->sources.push_back(std::move(s));
}

void onContextState(pa_context* context, void* userdata) {
  auto* impl = static_cast<PulseConnection::Impl*>(userdata);
  const auto state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    // The exchange lets only the first failed or terminated state send the signals, even if both
    // states are reported.
    const bool wasLost = impl->lost.exchange(true);
    // Observers of source changes hear of the loss as a change, as no further events will come
    // from the server.
    if (!wasLost && impl->subscribed) impl->changed.send();
    if (!wasLost) impl->connectionLost.send();
  }
  // Sent for every state, because both connect() and a pending await() sleep on this loop and
  // recheck the context's state when woken.
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void onSubscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
  static_cast<PulseConnection::Impl*>(userdata)->changed.send();
}

void onSuccess(pa_context*, int, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<PulseConnection::Impl*>(userdata)->loop, 0);
}

// The end of the wait for a connection; `passed` is guarded by the loop's lock.
struct ConnectDeadline {
  PulseConnection::Impl* impl;
  pa_time_event* timer = nullptr;
  bool passed = false;
};

void onConnectDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<ConnectDeadline*>(userdata);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->impl->loop, 0);
}

}  // namespace

// Returns only a context that is ready; every other outcome throws PulseError. On a throw the
// lock's scope ends before `impl` is destroyed, which matters because its destructor stops the
// loop, and that must be done without the lock.
std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string& applicationName,
                                                          std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) throw PulseError("cannot make a PulseAudio event loop");
  pa_threaded_mainloop_set_name(impl->loop, "pulse-mainloop");
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), applicationName.c_str());
  if (!impl->context) throw PulseError("cannot make a PulseAudio context");
  // Set before the loop starts and the context connects, so no state change goes unseen.
  pa_context_set_state_callback(impl->context, onContextState, impl.get());
  if (pa_threaded_mainloop_start(impl->loop) < 0) {
    throw PulseError("cannot start the PulseAudio event loop");
  }
  {
    Impl::Locked lock(impl->loop);
    // With NOAUTOSPAWN a missing server is an error rather than a reason to launch one.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      throw PulseError("cannot connect to the PulseAudio server: " + impl->errorText());
    }
    // Every state change wakes this wait (onContextState), and so does the deadline's timer on
    // the event loop: the wait ends as soon as the context is ready or has failed.
    ConnectDeadline deadline{impl.get()};
    deadline.timer = pa_context_rttime_new(
        impl->context,
        pa_rtclock_now() +
            static_cast<pa_usec_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()),
        onConnectDeadline, &deadline);
    if (!deadline.timer) throw PulseError("cannot time the PulseAudio connection");
    // Declared after `lock` and `deadline`, so it is destroyed before them: the timer is freed
    // with the lock still held, and cannot fire later with a pointer to a dead `deadline`.
    struct FreeTimer {
      ConnectDeadline& deadline;
      ~FreeTimer() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(deadline.impl->loop);
        api->time_free(deadline.timer);
      }
    } freeTimer{deadline};
    while (true) {
      const auto state = pa_context_get_state(impl->context);
      // Readiness is tested before the deadline, so a context that becomes ready just as the timer
      // fires is still accepted.
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        throw PulseError("cannot connect to the PulseAudio server: " + impl->errorText());
      }
      if (deadline.passed) throw PulseError("the PulseAudio server does not answer");
      // Releases the lock while asleep and takes it again before returning, which is what lets the
      // callbacks run. A wake-up proves nothing by itself, hence the loop.
      pa_threaded_mainloop_wait(impl->loop);
    }
  }
  return std::shared_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
}

PulseConnection::PulseConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseConnection::~PulseConnection() = default;

// `lost` is atomic, so this needs no lock. The answer can be out of date at once, and requests
// still have to handle a PulseError.
bool PulseConnection::isConnected() const { return !impl_->lost; }

std::vector<PulseSource> PulseConnection::sources() {
  impl_->requireConnected();
  // Lives on this stack frame, which is enough because await() returns only when the operation has
  // ended or the connection is lost.
  SourceQuery query{impl_.get(), {}};
  Impl::Locked lock(impl_->loop);
  impl_->await(pa_context_get_source_info_list(impl_->context, onSourceInfo, &query),
               "cannot list the PulseAudio sources");
  return std::move(query.sources);
}

std::optional<PulseSource> PulseConnection::source(const std::string& name) {
  // Fetches the whole list on each call, so a caller that looks up several names does better with
  // one sources() call.
  for (auto& s : sources()) {
    if (s.name == name) return std::move(s);
  }
  return std::nullopt;
}

std::optional<std::string> PulseConnection::defaultSourceName() {
  impl_->requireConnected();
  struct ServerQuery {
    Impl* impl;
    std::optional<std::string> name;
  } query{impl_.get(), {}};
  Impl::Locked lock(impl_->loop);
  impl_->await(pa_context_get_server_info(
                   impl_->context,
                   [](pa_context*, const pa_server_info* info, void* userdata) {
                     auto* q = static_cast<ServerQuery*>(userdata);
                     // An empty name counts as no default, so the caller gets nullopt rather than
                     // an empty string.
                     if (info && info->default_source_name && *info->default_source_name) {
                       q->name = info->default_source_name;
                     }
                     pa_threaded_mainloop_signal(q->impl->loop, 0);
                   },
                   &query),
               "cannot read the PulseAudio server's defaults");
  return query.name;
}

std::vector<PulseClient> PulseConnection::clients() {
  impl_->requireConnected();
  struct ClientQuery {
    Impl* impl;
    std::vector<PulseClient> clients;
  } query{impl_.get(), {}};
  Impl::Locked lock(impl_->loop);
  impl_->await(pa_context_get_client_info_list(
                   impl_->context,
                   [](pa_context*, const pa_client_info* info, int eol, void* userdata) {
                     auto* q = static_cast<ClientQuery*>(userdata);
                     if (eol) {
                       pa_threaded_mainloop_signal(q->impl->loop, 0);
                       return;
                     }
                     if (!info) return;
                     PulseClient c;
                     c.index = info->index;
                     c.name = info->name ? info->name : "";
                     c.processId = processIdOf(info->proplist);
                     q->clients.push_back(std::move(c));
                   },
                   &query),
               "cannot list the PulseAudio clients");
  return std::move(query.clients);
}

// The first observer sets up the server subscription, and later ones share it. The handler is
// registered before that, so it misses no event the subscription delivers.
concurrency::Observation PulseConnection::observeSourceChanges(std::function<void()> onChange) {
  auto token = impl_->changed.subscribe([onChange = std::move(onChange)] { onChange(); });
  Impl::Locked lock(impl_->loop);
  if (!impl_->subscribed && !impl_->lost) {
    pa_context_set_subscribe_callback(impl_->context, onSubscription, impl_.get());
    // Set before the wait, which releases the lock: another observer arriving meanwhile does not
    // subscribe again, and a loss during the wait is already sent as a change.
    impl_->subscribed = true;
    impl_->await(
        pa_context_subscribe(impl_->context,
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             onSuccess, impl_.get()),
        "cannot subscribe to PulseAudio source changes");
  }
  return token;
}

}  // namespace platform::audio
