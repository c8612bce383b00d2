// ChangeHandlers: the handlers of one observable value, each registered until its observation
// ends, which may outlive the owner.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <platform/concurrency/Observation.h>

namespace platform::capture {

// Threads: any; notify() runs the handlers on its caller's thread, with no lock held.
class ChangeHandlers {
 public:
  concurrency::Observation add(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    const int key = state_->next++;
    state_->byKey.emplace(key, std::move(handler));
    return concurrency::Observation([weak = std::weak_ptr<State>(state_), key] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->byKey.erase(key);
      }
    });
  }
  void notify() const {
    std::map<int, std::function<void()>> handlers;
    {
      std::lock_guard lock(state_->mutex);
      handlers = state_->byKey;
    }
    for (const auto& [key, handler] : handlers) handler();
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<int, std::function<void()>> byKey;  // guarded by mutex
    int next = 0;                                // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::capture
