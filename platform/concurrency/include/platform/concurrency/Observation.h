// Observation and Signal: a registration that ends when its token is dropped, and a list of
// handlers to call on every send.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::concurrency {

// Owns one registration: cancel(), or dropping the token, ends it (once). Move-only.
class Observation {
 public:
  Observation() = default;
  explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Observation& operator=(Observation&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation() { cancel(); }

  void cancel() {
    if (auto fn = std::exchange(cancel_, {})) fn();
  }
  bool isActive() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// Handlers run on the sending thread, in the order they subscribed, with no lock held; a handler
// that subscribes or cancels during a send takes effect from the next send.
//
// Threads: every member may be called from any thread. An Observation may outlive its Signal.
//
//   Signal<int> changed;
//   auto token = changed.subscribe([](const int& n) { log(n); });
//   changed.send(3);
template <class... Args>
class Signal {
 public:
  using Handler = std::function<void(const Args&...)>;

  Signal() : state_(std::make_shared<State>()) {}

  [[nodiscard]] Observation subscribe(Handler handler) const {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = ++state_->nextID;
    state_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
    return Observation([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->handlers.erase(id);
      }
    });
  }

  void send(const Args&... args) const {
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    {
      std::lock_guard lock(state_->mutex);
      handlers = state_->handlers;
    }
    for (auto& [id, handler] : handlers) (*handler)(args...);
  }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t nextID = 0;                                    // guarded by mutex
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
